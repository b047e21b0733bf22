#pragma once

#include <cstddef>
#include <cstdint>

// The board's application flash as the host and the board both see it: device
// addresses from 0x9D000000, of which the first 5 MiB are imaged; HEX addresses are
// physical and mapped into the cached segment by setting the top bit.
constexpr std::uint32_t FLASH_IMAGE_BASE = 0x9D000000;
constexpr std::uint32_t FLASH_IMAGE_SIZE = 0x500000;
constexpr std::uint32_t FLASH_PROGRAM_LIMIT = 0x9FBFFFFF; // data records above it are skipped

// Device address of a data record from its HEX address (offset + bases).
constexpr std::uint32_t ProgramAddress(std::uint32_t hexAddress)
{
    return hexAddress | 0x80000000u;
}

// The address base that Intel HEX records build up, as the host's image and the board
// apply it: 02 sets the segment base (and clears the linear one), 04 the linear base
// (and clears the segment one), data records leave it, every other type clears both.
struct AddressBase
{
    std::uint32_t Segment = 0;
    std::uint32_t Linear = 0;

    // The base after a record of `type` whose data is data[0 .. dataLen); a missing
    // address byte reads as 0.
    constexpr AddressBase After(std::uint8_t type, const unsigned char *data, std::size_t dataLen) const
    {
        const std::uint32_t value = (dataLen > 0 ? std::uint32_t(data[0]) << 8 : 0) | (dataLen > 1 ? data[1] : 0);
        switch (type) {
        case 0x00: return *this;
        case 0x02: return {value * 16, 0};
        case 0x04: return {0, value << 16};
        default: return {};
        }
    }
    // HEX address of a data record with this 16-bit offset.
    constexpr std::uint32_t Address(std::uint16_t offset) const { return offset + Linear + Segment; }

    constexpr bool operator==(const AddressBase &o) const { return Segment == o.Segment && Linear == o.Linear; }
    constexpr bool operator!=(const AddressBase &o) const { return !(*this == o); }
};

// The part of a data record that lies in the image: data bytes [skip, skip + count)
// of the record go to image offset `offset`. A record that straddles an edge of the
// image has its bytes inside placed and the rest left out; one wholly outside, or
// starting above FLASH_PROGRAM_LIMIT, has no part (`in` false). A record without data
// belongs to the image (with count 0) when its address lies in it or at its end.
struct ImagePart
{
    bool in = false;
    std::uint32_t offset = 0;
    std::uint32_t skip = 0;
    std::uint32_t count = 0;
};

constexpr ImagePart ImagePartOf(std::uint32_t progAddress, std::uint32_t len)
{
    ImagePart part;
    if (progAddress > FLASH_PROGRAM_LIMIT)
        return part;
    const std::uint64_t imageEnd = std::uint64_t(FLASH_IMAGE_BASE) + FLASH_IMAGE_SIZE;
    const std::uint64_t end = std::uint64_t(progAddress) + len;
    const std::uint64_t low = progAddress < FLASH_IMAGE_BASE ? FLASH_IMAGE_BASE : progAddress;
    const std::uint64_t high = end > imageEnd ? imageEnd : end;
    if (low > high || (low == high && len > 0))
        return part;
    part.in = true;
    part.offset = static_cast<std::uint32_t>(low - FLASH_IMAGE_BASE);
    part.skip = static_cast<std::uint32_t>(low - progAddress);
    part.count = static_cast<std::uint32_t>(high - low);
    return part;
}
