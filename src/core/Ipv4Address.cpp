/*
 * Parses four dot-separated decimal octets into a 32-bit value with the first octet in the top
 * byte, and writes such a value back as dotted text. Parsing refuses any text that is not in that
 * strict form.
 */
#include "Ipv4Address.h"

std::optional<std::uint32_t> ParseIpv4(std::string_view text)
{
    std::uint32_t address = 0;
    std::size_t pos = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const std::size_t first = pos;
        unsigned value = 0;
        // An octet reads at most three digits, so "1234" stops after "123" and the check that
        // follows for a '.' or the end of the text then fails.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - first < 3) {
            value = value * 10 + unsigned(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - first;
        if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0'))
            return std::nullopt;
        address = (address << 8) | value;
    }
    if (pos != text.size())
        return std::nullopt;
    return address;
}

std::string FormatIpv4(std::uint32_t address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.'
           + std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}
