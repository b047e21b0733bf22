/*
 * Keeps a loaded file's lines in one byte stream with a tag byte before each line. A record's
 * binary bytes follow RECORD_TAG, and a blank line's width follows BLANK_TAG in two bytes. Next
 * decodes the line at a position and moves past it, so a plain position works as the hand-out's
 * cursor and as its rewind point.
 */
#include "HexRecords.h"

#include "LargeBuffer.h"

namespace {
constexpr unsigned char RECORD_TAG = 0;
constexpr unsigned char BLANK_TAG = 1;
} // namespace

void HexRecords::Reserve(std::size_t bytes)
{
    Stream.reserve(bytes);
    PrepareLargeBuffer(Stream.data(), Stream.capacity());
}

void HexRecords::AddRecord(const unsigned char *bytes, std::size_t n)
{
    Stream.push_back(RECORD_TAG);
    Stream.insert(Stream.end(), bytes, bytes + n);
}

void HexRecords::AddBlankLine(std::size_t width)
{
    // Every bound holds at least one character: a narrower line never stops the hand-out.
    if (width < 2)
        return;
    Stream.push_back(BLANK_TAG);
    // The width is stored low byte first, as Next reads it back.
    Stream.push_back(static_cast<unsigned char>(width & 0xFF));
    Stream.push_back(static_cast<unsigned char>(width >> 8));
}

HexRecords::Line HexRecords::Next(std::size_t &pos) const
{
    Line line;
    if (pos >= Stream.size())
        return line;
    const unsigned char *at = Stream.data() + pos;
    // Any tag other than BLANK_TAG is read as a record.
    if (at[0] == BLANK_TAG) {
        line.kind = Kind::Blank;
        line.width = at[1] | std::size_t(at[2]) << 8;
        pos += 3;
        return line;
    }
    line.kind = Kind::Record;
    line.bytes = at + 1;
    // The count byte plus 5 (count, two address bytes, type, checksum). Example: a count of 16
    // gives 21 bytes and a text width of 1 + 42 = 43, the colon plus two digits per byte.
    line.size = std::size_t(at[1]) + 5;
    line.width = 1 + 2 * line.size;
    pos += 1 + line.size;
    return line;
}
