#pragma once

#include "BootLoaderTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class FlashCoverage;
class HexRecords;

// The HEX file's text as the manager reads it: lines ended by LF, each record one line.

// Digit values by character, -1 for a character that is not a hexadecimal digit.
constexpr std::array<signed char, 256> MakeHexDigitValues()
{
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                   : -1);
    return table;
}
inline constexpr std::array<signed char, 256> HEX_DIGIT_VALUES = MakeHexDigitValues();

// Value of a hexadecimal digit (either case), or -1. Inline, from a table: loading looks
// at every character of the file.
inline int HexDigitValue(char c)
{
    return HEX_DIGIT_VALUES[static_cast<unsigned char>(c)];
}

// One pass over the whole text: every non-blank line a well-formed record of a type
// Intel HEX has (00 to 05), at least one data-carrying record and an end-of-file record
// as the last one, and some data for the application flash image. Each line goes to
// `records` and each record to `coverage` as it is read. Empty when the text is good;
// otherwise the reason, starting with `name` (and the line, for a fault in one), and
// what was added so far is of no use.
std::string PrepareHexText(const char *text, std::size_t size, const std::string &name, HexRecords &records,
                           FlashCoverage &coverage);
