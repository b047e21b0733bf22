#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR), nibble-wise.
extern const std::uint16_t crc_table[16];

std::uint16_t CalculateCrc(const char *data, std::uint32_t len);

// The same CRC as CalculateCrc, eight bytes a step through eight 256-entry tables, for
// the large ranges (the whole image, a verification slice) and the frames the host
// builds (the stream of a large image is tens of thousands of them).
// `crc` is the register to go on from: the CRC of the bytes before these, so that a
// range can be taken in pieces.
std::uint16_t TableCrc(const std::uint8_t *data, std::size_t len, std::uint16_t crc = 0);

inline std::uint16_t TableCrc(const char *data, std::size_t len, std::uint16_t crc = 0)
{
    return TableCrc(reinterpret_cast<const std::uint8_t *>(data), len, crc);
}

// The CRC register `crc` after `zeros` more zero bytes: the CRC of a message that ends in
// them, without reading them. The CRC is linear (no initial value, no final XOR), so a
// change of a few bytes in a long range moves its CRC by the CRC of the change followed
// by the rest of the range as zeros: a patched range costs its patch, not its length.
std::uint16_t CrcAfterZeros(std::uint16_t crc, std::uint64_t zeros);
