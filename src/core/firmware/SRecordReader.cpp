/*
 * Parses S-record text line by line into firmware content. Each non-blank line is first checked as
 * a whole record (type, hex digits, length, byte count, checksum) and then acted on by its type.
 * S0 gives the header and S1 to S3 add data at their addresses. S5 and S6 must count the data
 * records before them, and S7 to S9 end the records.
 */
#include "SRecordReader.h"

#include "FirmwareContent.h"
#include "HexText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// 'S', the type and two digits for each of at most 255 bytes after the count byte.
constexpr std::size_t MAX_RECORD_BYTES = 1 + 255;
// The longest record line: 2 for 'S' and the type plus 512 hex digits, 514 characters.
constexpr std::size_t MAX_LINE = 2 + 2 * MAX_RECORD_BYTES;

// Address bytes by record type, 0 for the reserved S4.
constexpr unsigned ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

std::string HeaderText(const unsigned char *data, std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        // Printable ASCII is kept and every other byte becomes \xNN, so 0x0A turns into \x0A.
        if (data[i] >= 0x20 && data[i] < 0x7F) {
            text += char(data[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(data[i]));
            text += hex;
        }
    }
    return text;
}

// What is wrong with the record text s[0 .. len-1], or empty; its bytes (count, address,
// data, checksum) go to `bytes` and their number to `n`.
std::string CheckRecord(const char *s, std::size_t len, unsigned char *bytes, std::size_t &n)
{
    if (s[0] != 'S')
        return "not an S-record (no 'S' at the start)";
    // The len test comes first, so s[1] is never read on a one-character line; S4 is refused by
    // its type.
    if (len < 2 || s[1] < '0' || s[1] > '9' || s[1] == '4')
        return "record type " + (len < 2 ? std::string("missing") : Shown(s[1])) + " at column 2 is not S0 to S9 (S4 "
               "is none)";
    for (std::size_t i = 2; i < len; ++i) {
        if (HexDigitValue(s[i]) < 0)
            return "not a hex digit " + Shown(s[i]) + " at column " + std::to_string(i + 1);
    }
    // An odd length means an odd count of digits after the two-character prefix.
    if (len % 2 != 0)
        return "odd number of hex digits (" + std::to_string(len - 2) + ")";
    n = (len - 2) / 2;
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(HexDigitValue(s[2 + 2 * i]) * 16 + HexDigitValue(s[3 + 2 * i]));
        sum += bytes[i];
    }
    const unsigned type = unsigned(s[1] - '0');
    const unsigned minimum = ADDRESS_BYTES[type] + 1;
    // Count, address and checksum at least: an S1 needs 1+2+1 = 4 bytes, so "S1030000FC" is the
    // shortest.
    if (n < 1 + minimum)
        return "too short for an S" + std::to_string(type) + " record (" + std::to_string(n) + " bytes, at least "
               + std::to_string(1 + minimum) + ")";
    if (bytes[0] != n - 1)
        return "byte count " + Hex2(bytes[0]) + " needs " + std::to_string(bytes[0] + 1u) + " bytes, the line has "
               + std::to_string(n);
    const unsigned last = bytes[n - 1];
    // One's complement of the sum of count, address and data: bytes 03 00 00 give 0xFC.
    const unsigned expected = ~(sum - last) & 0xFF;
    if (last != expected)
        return "checksum is " + Hex2(last) + ", expected " + Hex2(expected);
    return {};
}

// The address is big-endian in the bytes after the count: 00 12 34 with width 3 gives 0x1234.
std::uint32_t Address(const unsigned char *bytes, unsigned width)
{
    std::uint32_t address = 0;
    for (unsigned i = 0; i < width; ++i)
        address = address << 8 | bytes[1 + i];
    return address;
}

} // namespace

std::string ReadSRecords(const char *text, std::size_t size, const std::string &name, FirmwareContent &content)
{
    content = FirmwareContent{};
    content.format = FirmwareFormat::SRecord;
    // Two hex digits per byte, so half the text size bounds the data.
    content.bytes.reserve(size / 2);
    unsigned char bytes[MAX_RECORD_BYTES];
    std::size_t lineNo = 0;
    std::size_t endLine = 0;
    std::size_t records = 0;
    std::uint32_t dataRecords = 0;
    for (std::size_t pos = 0; pos < size;) {
        const std::string_view line = NextTextLine(text, size, pos);
        const char *s = line.data();
        const std::size_t len = line.size();
        ++lineNo;
        const auto at = [&] { return name + ":" + std::to_string(lineNo) + ": "; };
        // Blank lines still advance lineNo, so the line numbers in errors match the file.
        if (std::all_of(s, s + len, IsBlankChar))
            continue;
        if (len > MAX_LINE)
            return at() + "line too long (" + std::to_string(len) + " characters, at most " + std::to_string(MAX_LINE)
                   + ")";
        std::size_t n = 0;
        const std::string wrong = CheckRecord(s, len, bytes, n);
        if (!wrong.empty())
            return at() + wrong;
        // Tested after the record itself, so a malformed line after the end reports its own fault
        // first.
        if (endLine != 0)
            return at() + "record after the end record (line " + std::to_string(endLine) + ")";
        ++records;
        const unsigned type = unsigned(s[1] - '0');
        const unsigned width = ADDRESS_BYTES[type];
        const unsigned char *data = bytes + 1 + width;
        const std::size_t dataLen = n - 2 - width;
        switch (type) {
        case 0:
            if (content.header.empty())
                content.header = HeaderText(data, dataLen);
            break;
        case 1:
        case 2:
        case 3:
            if (std::uint64_t(Address(bytes, width)) + dataLen > 0x100000000ull)
                return at() + "data past the end of the 32-bit addresses";
            content.Add(Address(bytes, width), data, dataLen);
            ++dataRecords;
            break;
        case 5:
        case 6:
            // An S5 or S6 must equal the data records counted before it: three S1 records followed
            // by an S5 of 2 are refused.
            if (Address(bytes, width) != dataRecords)
                return at() + "record count is " + std::to_string(Address(bytes, width)) + ", but "
                       + std::to_string(dataRecords) + " data records come before it";
            break;
        // After an S7, S8 or S9 only blank lines may follow.
        default: endLine = lineNo; break; // S7, S8, S9
        }
    }
    // Tested after the loop, which reads no lines from an empty file.
    if (size == 0)
        return name + ": empty file, no records";
    if (records == 0)
        return name + ": no records, only blank lines";
    // No end record is needed: srec_cat writes none for a file without a start address.
    if (dataRecords == 0)
        return name + ": no data record (S1, S2 or S3)";
    return {};
}
