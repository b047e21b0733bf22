#pragma once

#include "BootLoaderTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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

struct HexLine
{
    bool got = false;       // false: end of the text before any character
    std::size_t length = 0; // the whole line's, without its LF
    std::size_t crTail = 0; // CRs that end it
    bool cut = false;       // characters other than CR did not fit
};

// Reads the line at text[pos] up to its LF (not stored) into buf, at most cap - 1
// characters and a terminating zero, and moves pos past it: the rest of a longer line is
// skipped, so one call is one line. cap is at least 1.
HexLine ReadHexLine(const char *text, std::size_t size, std::size_t &pos, char *buf, std::size_t cap);

// What a valid file holds beyond its records.
struct HexFileFacts
{
    UINT Records = 0;                 // every record, the end-of-file record included
    UINT UncoveredRecords = 0;        // data records with data outside the flash image
    std::uint64_t UncoveredBytes = 0; // their data bytes
};

// One pass over the whole text: every non-blank line a well-formed record, at least one
// data-carrying record and an end-of-file record as the last one, and some data for the
// application flash image. Empty when the text is good, with `facts` filled; otherwise
// the reason, starting with `name` (and the line, for a fault in one).
std::string ValidateHexText(const char *text, std::size_t size, const std::string &name, HexFileFacts &facts);
