#pragma once

#include <cstdint>

// The board's application flash as the host and the board both see it: device
// addresses from 0x9D000000, of which the first 5 MiB are imaged; HEX addresses are
// physical and mapped into the cached segment by setting the top bit.
constexpr std::uint32_t FLASH_IMAGE_BASE = 0x9D000000;
constexpr std::uint32_t FLASH_IMAGE_SIZE = 0x500000;
constexpr std::uint32_t FLASH_PROGRAM_LIMIT = 0x9FBFFFFF; // data records above it are skipped

// Device address of a data record from its HEX address (offset + bases).
constexpr std::uint32_t ProgramAddress(std::uint32_t hexAddress) { return hexAddress | 0x80000000u; }

// True when `len` bytes at device address `progAddress` lie wholly inside the image;
// `offset` is then where they go in it. Records outside (partly or wholly) are left
// out of the image and of the programmed range.
constexpr bool ImageOffset(std::uint32_t progAddress, std::uint32_t len, std::uint32_t &offset)
{
    if (progAddress > FLASH_PROGRAM_LIMIT || progAddress < FLASH_IMAGE_BASE)
        return false;
    const std::uint64_t end = std::uint64_t(progAddress) + len;
    if (end > std::uint64_t(FLASH_IMAGE_BASE) + FLASH_IMAGE_SIZE)
        return false;
    offset = progAddress - FLASH_IMAGE_BASE;
    return true;
}
