/*
 * Keeps the simulated flash lazily. Erase only advances generation_, and Refresh resets a 4 KiB
 * block to 0xFF and unwritten the first time Apply, RangeCrc or ChangeKeepingCrc touches it in the
 * new generation. At, IsWritten and WrittenAsIntelHex never reset anything; through Current they
 * treat a stale block as erased. Apply resolves each data record's address through base_ and clips
 * it to the image with ImagePartOf, then ANDs the bytes in while counting first writes and
 * overwrites.
 */
#include "FlashImage.h"

#include "CrcKeeping.h"

#include "FlashLayout.h"
#include "SimCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The byte arrays start uninitialised, but every blockGeneration_ is 0 while generation_ is 1, so
// each block is stale until it is refreshed.
FlashImage::FlashImage()
    : bytes_(new std::uint8_t[FLASH_IMAGE_SIZE])
    , written_(new std::uint8_t[FLASH_IMAGE_SIZE])
    , blockGeneration_(BLOCK_COUNT, 0)
{}

void FlashImage::Erase()
{
    if (++generation_ == 0) {
        // After 2^32 - 1 erases: every block must read as stale again.
        std::fill(blockGeneration_.begin(), blockGeneration_.end(), 0);
        generation_ = 1;
    }
    writtenCount_ = 0;
    overwrites_ = 0;
    // The address base goes back to its initial state, so records after an erase need their own
    // 02/04 record.
    base_ = AddressBase();
}

void FlashImage::Refresh(std::uint32_t offset, std::uint32_t len)
{
    if (len == 0)
        return;
    // Offset 4000 with len 200 ends at 4199, which covers blocks 0 and 1.
    for (std::uint32_t block = offset / BLOCK_SIZE; block <= (offset + len - 1) / BLOCK_SIZE; ++block) {
        if (blockGeneration_[block] == generation_)
            continue;
        std::memset(bytes_.get() + std::size_t(block) * BLOCK_SIZE, 0xFF, BLOCK_SIZE);
        std::memset(written_.get() + std::size_t(block) * BLOCK_SIZE, 0, BLOCK_SIZE);
        blockGeneration_[block] = generation_;
    }
}

std::size_t FlashImage::Apply(const std::vector<BinaryRecord> &records)
{
    std::size_t count = 0;
    for (const BinaryRecord &rec : records) {
        if (rec.type != RECORD_DATA) {
            base_ = base_.After(rec.type, rec.data, rec.size);
            continue;
        }
        const std::uint32_t address = base_.Address(rec.offset);
        // Only the part of the record inside the image is written, with part.skip data bytes
        // passed over at its start; a count of 0 writes nothing.
        const ImagePart part = ImagePartOf(ProgramAddress(address), static_cast<std::uint32_t>(rec.size));
        const std::uint32_t len = part.count;
        Refresh(part.offset, len);
        std::uint8_t *bytes = bytes_.get() + part.offset;
        std::uint8_t *written = written_.get() + part.offset;
        const std::uint8_t *data = rec.data + part.skip;
        for (std::uint32_t i = 0; i < len; ++i) {
            // Programming flash can only clear bits: writing a byte twice with the
            // same value is harmless, writing another value over it corrupts it.
            if ((bytes[i] & data[i]) != data[i])
                ++overwrites_;
            bytes[i] &= data[i];
            // written[i] holds 0 or 1, so only the first write of a byte since it was reset adds
            // to the count.
            writtenCount_ += written[i] ^ 1;
            written[i] = 1;
        }
        count += len;
    }
    return count;
}

bool FlashImage::RangeCrc(std::uint32_t start, std::uint32_t len, std::uint16_t &crc)
{
    if (start < FLASH_IMAGE_BASE)
        return false;
    // In 64 bits, offset + len cannot wrap, even for a start near 2^32.
    const std::uint64_t offset = start - FLASH_IMAGE_BASE;
    if (offset + len > FLASH_IMAGE_SIZE)
        return false;
    // Reset first so that stale blocks read as 0xFF rather than as uninitialised or old bytes.
    Refresh(static_cast<std::uint32_t>(offset), len);
    crc = TableCrc(bytes_.get() + offset, len);
    return true;
}

bool FlashImage::ChangeKeepingCrc(std::uint32_t start, std::uint32_t len)
{
    if (start < FLASH_IMAGE_BASE || len < 3)
        return false;
    const std::uint64_t offset = start - FLASH_IMAGE_BASE;
    if (offset + len > FLASH_IMAGE_SIZE)
        return false;
    Refresh(static_cast<std::uint32_t>(offset), len);
    return ::ChangeKeepingCrc(bytes_.get() + offset, len, 0);
}

bool FlashImage::IsWritten(std::uint32_t deviceAddress) const
{
    if (deviceAddress < FLASH_IMAGE_BASE || deviceAddress - FLASH_IMAGE_BASE >= FLASH_IMAGE_SIZE)
        return false;
    const std::uint32_t offset = deviceAddress - FLASH_IMAGE_BASE;
    // A stale block reads as unwritten, even where written_ still holds 1s from before the erase.
    return Current(offset) && written_[offset] != 0;
}

std::uint8_t FlashImage::At(std::uint32_t deviceAddress) const
{
    if (deviceAddress < FLASH_IMAGE_BASE || deviceAddress - FLASH_IMAGE_BASE >= FLASH_IMAGE_SIZE)
        return 0xFF;
    const std::uint32_t offset = deviceAddress - FLASH_IMAGE_BASE;
    return Current(offset) ? bytes_[offset] : 0xFF;
}

namespace {

void AppendRecord(std::string &out, std::uint8_t type, std::uint16_t offset, const std::uint8_t *data, std::size_t len)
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
    // Two's-complement checksum. For a 04 record with data 00 01 the bytes sum to 7, giving 0xF9;
    // a sum of 0 gives 0x100, which the cast turns into 00.
    put(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    out += '\n';
}

} // namespace

std::string FlashImage::WrittenAsIntelHex() const
{
    std::string out;
    // No address >> 16 can equal 0xFFFFFFFF, so the first written byte always gets a 04 record.
    std::uint32_t block = 0xFFFFFFFF; // upper 16 bits of the last extended linear record
    std::size_t i = 0;
    while (i < FLASH_IMAGE_SIZE) {
        const std::size_t blockEnd = (i / BLOCK_SIZE + 1) * BLOCK_SIZE;
        // A stale block holds nothing written since the last erase.
        const void *next =
            Current(static_cast<std::uint32_t>(i)) ? std::memchr(written_.get() + i, 1, blockEnd - i) : nullptr;
        if (!next) {
            i = blockEnd;
            continue;
        }
        i = static_cast<std::size_t>(static_cast<const std::uint8_t *>(next) - written_.get());
        const std::uint32_t address = FLASH_IMAGE_BASE + static_cast<std::uint32_t>(i);
        if ((address >> 16) != block) {
            block = address >> 16;
            const std::uint8_t base[2] = {static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
            AppendRecord(out, RECORD_EXT_LINEAR, 0, base, 2);
        }
        // A run ends at 16 bytes, at an unwritten byte, or at the end of the 64 KiB
        // block; it may go on into the next 4 KiB block when that one is current.
        std::size_t n = 1;
        // A run from 0x1000FFFE stops after 2 bytes, because (address + 2) & 0xFFFF is 0 and the
        // next byte needs a new 04 record.
        while (n < 16 && i + n < FLASH_IMAGE_SIZE && ((address + n) & 0xFFFF) != 0
               && Current(static_cast<std::uint32_t>(i + n)) && written_[i + n])
            ++n;
        AppendRecord(out, RECORD_DATA, static_cast<std::uint16_t>(address & 0xFFFF), bytes_.get() + i, n);
        i += n;
    }
    // End-of-file record.
    out += ":00000001FF\n";
    return out;
}
