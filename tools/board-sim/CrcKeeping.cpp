#include "CrcKeeping.h"

#include "SimCodec.h"

bool ChangeKeepingCrc(std::uint8_t *bytes, std::size_t len, std::size_t at)
{
    if (len < 3 || at >= len - 2)
        return false;
    // With a zero start value, the CRC of a prefix P and two bytes B (high first) is that
    // of the 16-bit value CRC(P) ^ B shifted through the register: keep that value.
    const std::size_t prefix = len - 2;
    const std::uint16_t before = TableCrc(bytes, prefix);
    bytes[at] = static_cast<std::uint8_t>(~bytes[at]);
    const std::uint16_t after = TableCrc(bytes, prefix);
    const std::uint16_t tail = static_cast<std::uint16_t>((bytes[prefix] << 8 | bytes[prefix + 1]) ^ before ^ after);
    bytes[prefix] = static_cast<std::uint8_t>(tail >> 8);
    bytes[prefix + 1] = static_cast<std::uint8_t>(tail & 0xFF);
    return true;
}
