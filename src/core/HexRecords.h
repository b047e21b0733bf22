#pragma once

#include <cstddef>
#include <vector>

// The lines of a loaded file as the hand-out needs them, decoded once at load: each
// record as its binary record, and each blank line that a short line bound would stop
// at. A line's width is its length without the CRs that end it; a blank line narrower
// than 2 fits every bound and is left out.
class HexRecords
{
public:
    enum class Kind { End, Record, Blank };
    struct Line
    {
        Kind kind = Kind::End;
        const unsigned char *bytes = nullptr; // the binary record
        std::size_t size = 0;                 // its length in bytes
        std::size_t width = 0;                // of its text line
    };

    void Reserve(std::size_t bytes);
    // A binary record whose byte count agrees with its length `n` (5 .. 260).
    void AddRecord(const unsigned char *bytes, std::size_t n);
    void AddBlankLine(std::size_t width);

    // The line at `pos` (0 is the first), and pos moved past it; Kind::End at the end.
    Line Next(std::size_t &pos) const;
    std::size_t End() const { return Stream.size(); }

private:
    // One tag byte per line: a record's bytes after it, or a blank line's width in two
    // bytes. The tag costs one byte a record; an index of positions would cost eight.
    std::vector<unsigned char> Stream;
};
