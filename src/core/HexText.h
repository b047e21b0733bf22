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

// The longest record: ':' and two digits for each of 255 data bytes and the 5 others.
constexpr std::size_t MAX_RECORD_CHARS = 1 + 2 * (255 + 5);

// The checks of a HEX file's text, a line at a time: every non-blank line a well-formed
// record of a type Intel HEX has (00 to 05), at least one data-carrying record and an
// end-of-file record as the last one, and some data for the application flash image.
// Each line goes to `records` (unless null) and each record to `coverage` as it is read.
// The reason for a refusal starts with `name` (and the line, for a fault in one); what
// was added so far is then of no use.
class HexTextPass
{
public:
    HexTextPass(const std::string &name, HexRecords *records, FlashCoverage &coverage);

    // The next line, without its LF and the CRs before it, `len` characters long; of a
    // line over MAX_RECORD_CHARS only the length is looked at. False once the text is
    // refused.
    bool Line(const char *s, std::size_t len);
    // After the last line of a text of `size` bytes: false when it is refused.
    bool Finish(std::size_t size);
    const std::string &Error() const { return Reason; }

private:
    const std::string Name;
    HexRecords *Records;
    FlashCoverage &Coverage;
    UINT RecordCount = 0;
    std::size_t LineNo = 0;
    std::size_t EofLine = 0;
    std::string Reason;
};

// The whole text in one pass through HexTextPass. Empty when the text is good; otherwise
// the reason.
std::string PrepareHexText(const char *text, std::size_t size, const std::string &name, HexRecords *records,
                           FlashCoverage &coverage);

// Cuts text that comes in pieces of any size into the lines NextTextLine gives, for a
// HexTextPass, keeping nothing but the line a piece ends in.
class HexTextPieces
{
public:
    explicit HexTextPieces(HexTextPass &pass)
        : Pass(pass)
    {}

    // The next piece: false once the text is refused.
    bool Feed(const char *data, std::size_t size);
    // After the last piece: false when the text is refused.
    bool Finish();

private:
    bool Flush();

    HexTextPass &Pass;
    std::size_t Size = 0;    // of all pieces
    std::size_t Pending = 0; // characters of the unfinished line, CRs included
    std::size_t Crs = 0;     // the CRs that end it so far
    char Held[MAX_RECORD_CHARS]; // its first characters
};
