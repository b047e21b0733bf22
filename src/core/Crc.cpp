#include "Crc.h"

// Entry i is the 4-bit value i in the top nibble, shifted through 0x1021 four times.
const std::uint16_t crc_table[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

std::uint16_t CalculateCrc(const char *data, std::uint32_t len)
{
    std::uint16_t crc = 0;
    for (std::uint32_t i = 0; i < len; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        unsigned index = ((crc >> 12) ^ (b >> 4)) & 0x0F;
        crc = static_cast<std::uint16_t>((crc << 4) ^ crc_table[index]);
        index = ((crc >> 12) ^ b) & 0x0F;
        crc = static_cast<std::uint16_t>((crc << 4) ^ crc_table[index]);
    }
    return crc;
}
