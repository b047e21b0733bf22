#pragma once

#include <QString>

#include <cstdint>

class OptionValues;

// The one reading of ostrelin-cli's whole-number options: strict decimal digits
// (NumberText.h) within [low, high], so that "--port +6234" and "--port ' 6234'" are
// refused as a boards file refuses "+5". An option that is not given leaves `value`
// as it is. False with "--NAME TEXT: not WHAT (LOW..HIGH)" in `message`.
bool ReadNumericOption(const OptionValues &parser, const QString &name, std::uint64_t low, std::uint64_t high,
                       const char *what, std::uint64_t &value, QString &message);

template <typename T>
bool ReadNumericOption(const OptionValues &parser, const QString &name, std::uint64_t low, std::uint64_t high,
                       const char *what, T &value, QString &message)
{
    std::uint64_t read = std::uint64_t(value);
    if (!ReadNumericOption(parser, name, low, high, what, read, message))
        return false;
    value = static_cast<T>(read);
    return true;
}
