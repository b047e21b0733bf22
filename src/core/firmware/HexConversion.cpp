/*
 * Writes Intel HEX text from firmware content. One buffer is sized for the worst case up front,
 * then each chunk is cut into data records, with an 04 record whenever the upper 16 address bits
 * differ from the last one written, and an end-of-file record closes the text.
 */
#include "HexConversion.h"

#include "FirmwareContent.h"

#include <algorithm>
#include <cstring>

namespace {

char *WriteLine(char *out, unsigned type, unsigned offset, const unsigned char *data, std::size_t n)
{
    out = WriteHexRecord(out, type, offset, data, n);
    *out++ = '\n';
    return out;
}

constexpr std::size_t RecordChars(std::size_t dataBytes)
{
    // ':' plus two digits each for count, address, type, data and checksum, plus the newline: 12
    // characters with no data, 16 for an 04 record.
    return 1 + 2 * (5 + dataBytes) + 1;
}

} // namespace

char *WriteHexRecord(char *out, unsigned type, unsigned offset, const unsigned char *data, std::size_t n,
                     bool lowerCase)
{
    const char *digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    unsigned sum = 0;
    const auto put = [&](unsigned byte) {
        *out++ = digits[byte >> 4];
        *out++ = digits[byte & 0xF];
        sum += byte;
    };
    *out++ = ':';
    put(unsigned(n));
    put(offset >> 8);
    put(offset & 0xFF);
    put(type);
    for (std::size_t i = 0; i < n; ++i)
        put(data[i]);
    // Two's complement of the byte sum: a sum of 0x1A2 gives 0x5E, so all bytes together total 0
    // mod 256.
    put((0x100 - (sum & 0xFF)) & 0xFF);
    return out;
}

FileBytes ToIntelHex(const FirmwareContent &content, std::size_t recordBytes)
{
    recordBytes = std::clamp<std::size_t>(recordBytes, 1, 255);
    // The most it can take: every chunk's records, an address record before each of them
    // at worst, and the end-of-file record.
    std::size_t capacity = RecordChars(0);
    for (const FirmwareChunk &c : content.chunks) {
        // Records per chunk plus one for each 64 KiB crossed, plus two spare, each counted as if
        // it needed its own 04 record; 2*size covers the data digits.
        const std::size_t records = c.size / recordBytes + c.size / 0x10000 + 2;
        capacity += 2 * c.size + records * (RecordChars(0) + RecordChars(2));
    }
    FileBytes text;
    text.Data.reset(new char[capacity]);
    char *out = text.Data.get();
    bool based = false;
    unsigned upper = 0;
    for (const FirmwareChunk &c : content.chunks) {
        const unsigned char *data = content.bytes.data() + c.offset;
        std::uint64_t address = c.address;
        for (std::size_t done = 0; done < c.size;) {
            const unsigned high = unsigned(address >> 16) & 0xFFFF;
            if (!based || high != upper) {
                const unsigned char base[2] = {static_cast<unsigned char>(high >> 8),
                                               static_cast<unsigned char>(high & 0xFF)};
                out = WriteLine(out, 0x04, 0, base, 2);
                based = true;
                upper = high;
            }
            const unsigned offset = unsigned(address & 0xFFFF);
            // A record stops at a 64 KiB boundary: offset 0xFFF0 with 128 bytes left gives 16, and
            // the next pass writes a new 04 record.
            const std::size_t n = std::min({recordBytes, c.size - done, std::size_t(0x10000 - offset)});
            out = WriteLine(out, 0x00, offset, data + done, n);
            done += n;
            address += n;
        }
    }
    out = WriteLine(out, 0x01, 0, nullptr, 0);
    text.Size = std::size_t(out - text.Data.get());
    return text;
}
