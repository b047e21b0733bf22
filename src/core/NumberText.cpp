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
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> ParseDecimalNumber(std::string_view text)
{
    const std::size_t point = text.find('.');
    if (!AllDigits(text.substr(0, point)) || (point != std::string_view::npos && !AllDigits(text.substr(point + 1))))
        return std::nullopt;
    double value = 0;
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), value);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}
