#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Strict decimal numbers as a user types them: ASCII digits only, no sign, no white
// space, no hexadecimal, nothing after them. The lenient readings (strtoul,
// QString::toUInt) take "+5", " 5" and "5 " alike; every number given to ostrelin-cli,
// in a boards file or to the simulator is read here instead, so one rule holds for all.

// The value of `text` when it is such a number within [min, max]; nothing otherwise.
std::optional<std::uint64_t> ParseBoundedNumber(std::string_view text, std::uint64_t min, std::uint64_t max);

// A number as an address or a count is written: 0x (or 0X) and hexadecimal digits, no
// more of them than `max` needs, or decimal digits as above; within [0, max].
std::optional<std::uint64_t> ParseUnsignedText(std::string_view text, std::uint64_t max);

// Digits with at most one decimal point between digits ("40", "0.6"), read without the
// locale's decimal sign; nothing for anything else (".5", "5.", "1e3", "+1").
std::optional<double> ParseDecimalNumber(std::string_view text);
