#pragma once

#include <cstdint>

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR), nibble-wise.
extern const std::uint16_t crc_table[16];

std::uint16_t CalculateCrc(const char *data, std::uint32_t len);
