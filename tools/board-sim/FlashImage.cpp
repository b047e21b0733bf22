#include "FlashImage.h"

#include "Crc.h"
#include "FlashLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

FlashImage::FlashImage()
    : bytes_(FLASH_IMAGE_SIZE, 0xFF), written_(FLASH_IMAGE_SIZE, 0)
{
}

void FlashImage::Erase()
{
    std::fill(bytes_.begin(), bytes_.end(), 0xFF);
    std::fill(written_.begin(), written_.end(), 0);
    writtenCount_ = 0;
    overwrites_ = 0;
    base_ = AddressBase();
}

std::size_t FlashImage::Apply(const std::vector<BinaryRecord> &records)
{
    std::size_t count = 0;
    for (const BinaryRecord &rec : records) {
        if (rec.type == RECORD_DATA) {
            const std::uint32_t address = base_.Address(rec.offset);
            std::uint32_t offset = 0;
            if (!ImageOffset(ProgramAddress(address), static_cast<std::uint32_t>(rec.data.size()), offset))
                continue;
            for (std::size_t i = 0; i < rec.data.size(); ++i) {
                // Programming flash can only clear bits: writing a byte twice with the
                // same value is harmless, writing another value over it corrupts it.
                if ((bytes_[offset + i] & rec.data[i]) != rec.data[i])
                    ++overwrites_;
                bytes_[offset + i] &= rec.data[i];
                if (!written_[offset + i]) {
                    written_[offset + i] = 1;
                    ++writtenCount_;
                }
            }
            count += rec.data.size();
        } else {
            base_ = base_.After(rec.type, rec.data.data(), rec.data.size());
        }
    }
    return count;
}

bool FlashImage::RangeCrc(std::uint32_t start, std::uint32_t len, std::uint16_t &crc) const
{
    if (start < FLASH_IMAGE_BASE)
        return false;
    const std::uint64_t offset = start - FLASH_IMAGE_BASE;
    if (offset + len > FLASH_IMAGE_SIZE)
        return false;
    crc = CalculateCrc(reinterpret_cast<const char *>(bytes_.data() + offset), len);
    return true;
}

bool FlashImage::IsWritten(std::uint32_t deviceAddress) const
{
    if (deviceAddress < FLASH_IMAGE_BASE || deviceAddress - FLASH_IMAGE_BASE >= FLASH_IMAGE_SIZE)
        return false;
    return written_[deviceAddress - FLASH_IMAGE_BASE] != 0;
}

std::uint8_t FlashImage::At(std::uint32_t deviceAddress) const
{
    if (deviceAddress < FLASH_IMAGE_BASE || deviceAddress - FLASH_IMAGE_BASE >= FLASH_IMAGE_SIZE)
        return 0xFF;
    return bytes_[deviceAddress - FLASH_IMAGE_BASE];
}

namespace {

void AppendRecord(std::string &out, std::uint8_t type, std::uint16_t offset, const std::uint8_t *data,
                  std::size_t len)
{
    char hex[3];
    unsigned sum = 0;
    auto put = [&](std::uint8_t b) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
        sum += b;
    };
    out += ':';
    put(static_cast<std::uint8_t>(len));
    put(static_cast<std::uint8_t>(offset >> 8));
    put(static_cast<std::uint8_t>(offset & 0xFF));
    put(type);
    for (std::size_t i = 0; i < len; ++i)
        put(data[i]);
    put(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    out += '\n';
}

} // namespace

std::string FlashImage::WrittenAsIntelHex() const
{
    std::string out;
    std::uint32_t block = 0xFFFFFFFF; // upper 16 bits of the last extended linear record
    std::size_t i = 0;
    while (i < FLASH_IMAGE_SIZE) {
        const void *next = std::memchr(written_.data() + i, 1, FLASH_IMAGE_SIZE - i);
        if (!next)
            break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t *>(next) - written_.data());
        const std::uint32_t address = FLASH_IMAGE_BASE + static_cast<std::uint32_t>(i);
        if ((address >> 16) != block) {
            block = address >> 16;
            const std::uint8_t base[2] = {static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
            AppendRecord(out, RECORD_EXT_LINEAR, 0, base, 2);
        }
        // A run ends at 16 bytes, at an unwritten byte, or at the end of the 64 KiB block.
        std::size_t n = 1;
        while (n < 16 && i + n < FLASH_IMAGE_SIZE && written_[i + n] && ((address + n) & 0xFFFF) != 0)
            ++n;
        AppendRecord(out, RECORD_DATA, static_cast<std::uint16_t>(address & 0xFFFF), bytes_.data() + i, n);
        i += n;
    }
    out += ":00000001FF\n";
    return out;
}
