#pragma once

#include "BootLoaderTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// The line at `pos` of text[0 .. size), without its LF and the CRs before it; `pos`
// moves past the LF. Inline: loading splits every line of the file.
inline std::string_view NextTextLine(const char *text, std::size_t size, std::size_t &pos)
{
    const char *s = text + pos;
    const auto *lf = static_cast<const char *>(std::memchr(s, '\n', size - pos));
    std::size_t len = lf ? std::size_t(lf - s) : size - pos;
    pos += len + (lf ? 1 : 0);
    while (len > 0 && s[len - 1] == '\r')
        --len;
    return {s, len};
}

// What the text readers (Intel HEX, S-records) say and skip alike: white space other
// than LF, which a blank line may hold; a byte as "0x0A"; a character as "'g'" or "'\x07'".
bool IsBlankChar(char c);
std::string Hex2(unsigned value);
std::string Shown(char c);

// One pass over the whole text: every non-blank line a well-formed record of a type
// Intel HEX has (00 to 05), at least one data-carrying record and an end-of-file record
// as the last one, and some data for the application flash image. Each line goes to
// `records` and each record to `coverage` as it is read. Empty when the text is good;
// otherwise the reason, starting with `name` (and the line, for a fault in one), and
// what was added so far is of no use.
std::string PrepareHexText(const char *text, std::size_t size, const std::string &name, HexRecords &records,
                           FlashCoverage &coverage);
