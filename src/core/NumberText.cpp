/*
 * Reads user-typed numbers under one strict rule. AllDigits screens the text, then each parser
 * converts and bounds it, and gives nothing for any refused form rather than a partial value.
 */
#include "NumberText.h"

#include <charconv>
#include <limits>

namespace {

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

std::optional<std::uint64_t> ParseBoundedNumber(std::string_view text, std::uint64_t min, std::uint64_t max)
{
    if (!AllDigits(text))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const unsigned digit = unsigned(c - '0');
        // The overflow test comes before the multiply. At value 1844674407370955161, digit 5 still
        // fits (giving 2^64-1), but digit 6 would pass it, so the text is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> ParseUnsignedText(std::string_view text, std::uint64_t max)
{
    // Shorter texts such as "0x" take the decimal path and are refused there for the 'x'.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return ParseBoundedNumber(text, 0, max);
    std::size_t digits = 1;
    // This counts the hex digits that max needs: max 0xFFFF gives 4 and max 0 gives 1. A longer
    // text is refused even when it is only leading zeros.
    for (std::uint64_t rest = max >> 4; rest != 0; rest >>= 4)
        ++digits;
    text.remove_prefix(2);
    if (text.size() > digits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | unsigned(digit);
    }
    if (value > max)
        return std::nullopt;
    return value;
}

std::optional<double> ParseDecimalNumber(std::string_view text)
{
    const std::size_t point = text.find('.');
    // Both sides of a point must be non-empty digits, so from_chars, which ignores the locale,
    // only sees forms like "40" or "0.6".
    if (!AllDigits(text.substr(0, point)) || (point != std::string_view::npos && !AllDigits(text.substr(point + 1))))
        return std::nullopt;
    double value = 0;
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), value);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}
