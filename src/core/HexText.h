#pragma once

#include "BootLoaderTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The HEX file's text as the manager reads it: lines ended by LF, each record one line.

// Value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

struct HexLine
{
    bool got = false;        // false: end of the text before any character
    std::size_t length = 0;  // the whole line's, without its LF
    std::size_t crTail = 0;  // CRs that end it
    bool cut = false;        // characters other than CR did not fit
};

// Reads the line at text[pos] up to its LF (not stored) into buf, at most cap - 1
// characters and a terminating zero, and moves pos past it: the rest of a longer line is
// skipped, so one call is one line. cap is at least 1.
HexLine ReadHexLine(const char *text, std::size_t size, std::size_t &pos, char *buf, std::size_t cap);

// What a valid file holds beyond its records.
struct HexFileFacts
{
    UINT Records = 0;               // every record, the end-of-file record included
    UINT UncoveredRecords = 0;      // data records with data outside the flash image
    std::uint64_t UncoveredBytes = 0; // their data bytes
};

// One pass over the whole text: every non-blank line a well-formed record, at least one
// data-carrying record and an end-of-file record as the last one, and some data for the
// application flash image. Empty when the text is good, with `facts` filled; otherwise
// the reason, starting with `name` (and the line, for a fault in one).
std::string ValidateHexText(const char *text, std::size_t size, const std::string &name, HexFileFacts &facts);
