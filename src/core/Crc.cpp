#include "Crc.h"

#include <array>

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

namespace {

constexpr int SLICES = 8;
using Tables = std::array<std::array<std::uint16_t, 256>, SLICES>;

// tables[0][x]: the CRC register after byte x entered an empty one. tables[k][x]: the
// same followed by k zero bytes, so that the bytes of one step can be looked up apart.
constexpr Tables MakeTables()
{
    Tables t{};
    for (unsigned x = 0; x < 256; ++x) {
        unsigned crc = x << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[0][x] = static_cast<std::uint16_t>(crc);
    }
    for (int k = 1; k < SLICES; ++k)
        for (unsigned x = 0; x < 256; ++x) {
            const unsigned prev = t[k - 1][x];
            t[k][x] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
        }
    return t;
}

constexpr Tables TABLES = MakeTables();

} // namespace

std::uint16_t TableCrc(const std::uint8_t *data, std::size_t len, std::uint16_t crc)
{
    const std::uint8_t *p = data;
    // The register is 16 bits: it meets the first two bytes of a step; the other six
    // enter as they are, each weighed by the zero bytes still to follow it.
    for (; len >= SLICES; len -= SLICES, p += SLICES) {
        crc = static_cast<std::uint16_t>(
            TABLES[7][(crc >> 8) ^ p[0]] ^ TABLES[6][(crc & 0xFF) ^ p[1]] ^ TABLES[5][p[2]] ^ TABLES[4][p[3]]
            ^ TABLES[3][p[4]] ^ TABLES[2][p[5]] ^ TABLES[1][p[6]] ^ TABLES[0][p[7]]);
    }
    for (; len > 0; --len, ++p)
        crc = static_cast<std::uint16_t>((crc << 8) ^ TABLES[0][((crc >> 8) ^ *p) & 0xFF]);
    return crc;
}

namespace {

// a(x) * b(x) mod x^16 + 0x1021, the CRC's polynomial, over GF(2).
std::uint16_t MultiplyMod(std::uint16_t a, std::uint16_t b)
{
    std::uint32_t r = 0;
    for (int bit = 15; bit >= 0; --bit) {
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x11021;
        if (b >> bit & 1)
            r ^= a;
    }
    return static_cast<std::uint16_t>(r);
}

} // namespace

std::uint16_t CrcAfterZeros(std::uint16_t crc, std::uint64_t zeros)
{
    // A zero byte multiplies the register by x^8; n of them by x^8n, taken by squaring.
    std::uint16_t factor = 1;
    for (std::uint16_t power = 0x100; zeros != 0; zeros >>= 1, power = MultiplyMod(power, power)) {
        if (zeros & 1)
            factor = MultiplyMod(factor, power);
    }
    return MultiplyMod(crc, factor);
}
