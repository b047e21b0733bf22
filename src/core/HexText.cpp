#include "HexText.h"

#include "FlashCoverage.h"
#include "FlashLayout.h"
#include "HexRecords.h"

#include <algorithm>
#include <cstring>

bool IsBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string Hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

std::string Shown(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F)
        return std::string("'") + c + "'";
    char text[8];
    std::snprintf(text, sizeof text, "'\\x%02X'", u);
    return text;
}

namespace {

// Byte values of digit pairs by their two characters (the first in the high byte), -1
// where either is not a hexadecimal digit: one look-up a byte where there were two.
constexpr std::array<std::int16_t, 65536> MakeHexPairValues()
{
    std::array<std::int16_t, 65536> table{};
    for (unsigned pair = 0; pair < table.size(); ++pair) {
        const int hi = HEX_DIGIT_VALUES[pair >> 8];
        const int lo = HEX_DIGIT_VALUES[pair & 0xFF];
        table[pair] = static_cast<std::int16_t>(hi < 0 || lo < 0 ? -1 : hi * 16 + lo);
    }
    return table;
}
constexpr std::array<std::int16_t, 65536> HEX_PAIR_VALUES = MakeHexPairValues();

constexpr std::size_t MAX_RECORD_BYTES = (MAX_RECORD_CHARS - 1) / 2;
constexpr std::size_t MIN_RECORD_BYTES = 5;

// What is wrong with the record text s[0 .. len-1] (CR/LF already gone), or empty; a good
// record's bytes (byte count, address, type, data, checksum) go to `bytes`.
// Why the digits of s[0 .. len-1] cannot be a record's, or empty when they are an even
// number of hex digits after the ':'.
std::string CheckDigits(const char *s, std::size_t len)
{
    if (s[0] != ':')
        return "not a HEX record (no ':' at the start)";
    for (std::size_t i = 1; i < len; ++i) {
        if (HexDigitValue(s[i]) < 0)
            return "not a hex digit " + Shown(s[i]) + " at column " + std::to_string(i + 1);
    }
    if ((len - 1) % 2 != 0)
        return "odd number of hex digits (" + std::to_string(len - 1) + ")";
    return {};
}

std::string CheckRecord(const char *s, std::size_t len, unsigned char *bytes)
{
    // Decoded in one pass; only a line that is not all digit pairs is looked at again,
    // to say where it goes wrong.
    const std::size_t count = (len - 1) / 2;
    int negative = s[0] == ':' && len % 2 == 1 ? 0 : -1;
    unsigned sum = 0;
    const auto *pairs = reinterpret_cast<const unsigned char *>(s + 1);
    for (std::size_t i = 0; i < count; ++i, pairs += 2) {
        const int value = HEX_PAIR_VALUES[std::size_t(pairs[0]) << 8 | pairs[1]];
        negative |= value;
        bytes[i] = static_cast<unsigned char>(value);
        sum += bytes[i];
    }
    if (negative < 0)
        return CheckDigits(s, len);
    if (count < MIN_RECORD_BYTES)
        return "too short for a record (" + std::to_string(count) + " bytes, at least 5)";

    const unsigned dataLen = bytes[0];
    const unsigned type = bytes[3];
    const unsigned last = bytes[count - 1];
    if (count != dataLen + MIN_RECORD_BYTES)
        return "byte count " + Hex2(dataLen) + " needs " + std::to_string(dataLen + MIN_RECORD_BYTES)
               + " bytes, the line has " + std::to_string(count);
    const unsigned expected = (0x100 - ((sum - last) & 0xFF)) & 0xFF;
    if (last != expected)
        return "checksum is " + Hex2(last) + ", expected " + Hex2(expected);
    if (type > 0x05)
        return "record type " + Hex2(type).substr(2) + " is not Intel HEX (00 to 05)";
    // Every type but data has the size Intel HEX gives it.
    const int fixedLen = type == 0x01                     ? 0
                         : (type == 0x02 || type == 0x04) ? 2
                         : (type == 0x03 || type == 0x05) ? 4
                                                          : -1;
    if (fixedLen >= 0 && int(dataLen) != fixedLen)
        return "record type " + Hex2(type).substr(2) + " needs " + std::to_string(fixedLen) + " data bytes, not "
               + std::to_string(dataLen);
    return {};
}

std::string NoImageData(const std::string &name)
{
    char text[80];
    std::snprintf(text, sizeof text, ": no data for the application flash (0x%08X-0x%08X)", FLASH_IMAGE_BASE,
                  FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE - 1);
    return name + text;
}

} // namespace

HexTextPass::HexTextPass(const std::string &name, HexRecords *records, FlashCoverage &coverage)
    : Name(name)
    , Records(records)
    , Coverage(coverage)
{}

bool HexTextPass::Line(const char *s, std::size_t len)
{
    ++LineNo;
    const auto at = [&] { return Name + ":" + std::to_string(LineNo) + ": "; };
    if (len > MAX_RECORD_CHARS) {
        Reason = at() + "line too long (" + std::to_string(len) + " characters, at most "
                 + std::to_string(MAX_RECORD_CHARS) + ")";
        return false;
    }
    if (std::all_of(s, s + len, IsBlankChar)) {
        if (Records)
            Records->AddBlankLine(len);
        return true;
    }
    unsigned char bytes[MAX_RECORD_BYTES];
    const std::string wrong = CheckRecord(s, len, bytes);
    if (!wrong.empty()) {
        Reason = at() + wrong;
        return false;
    }
    if (EofLine != 0) {
        Reason = at() + "record after the end-of-file record (line " + std::to_string(EofLine) + ")";
        return false;
    }
    if (bytes[3] == 0x01)
        EofLine = LineNo;
    if (Records)
        Records->AddRecord(bytes, (len - 1) / 2);
    Coverage.Add(bytes);
    ++RecordCount;
    return true;
}

bool HexTextPass::Finish(std::size_t size)
{
    if (size == 0)
        Reason = Name + ": empty file, no records";
    else if (RecordCount == 0)
        Reason = Name + ": no records, only blank lines";
    else if (!Coverage.HasData())
        Reason = Name + ": no data record";
    else if (EofLine == 0)
        Reason = Name + ": no end-of-file record";
    else if (!Coverage.HasImageData())
        Reason = NoImageData(Name);
    return Reason.empty();
}

std::string PrepareHexText(const char *text, std::size_t size, const std::string &name, HexRecords *records,
                           FlashCoverage &coverage)
{
    // A record and its tag take half its line: room for a file without wide blank lines.
    if (records)
        records->Reserve(size / 2 + 16);
    HexTextPass pass(name, records, coverage);
    for (std::size_t pos = 0; pos < size;) {
        const std::string_view line = NextTextLine(text, size, pos);
        if (!pass.Line(line.data(), line.size()))
            return pass.Error();
    }
    pass.Finish(size);
    return pass.Error();
}

bool HexTextPieces::Feed(const char *data, std::size_t size)
{
    Size += size;
    const char *end = data + size;
    while (data < end) {
        const auto *lf = static_cast<const char *>(std::memchr(data, '\n', std::size_t(end - data)));
        if (Pending == 0 && lf) {
            // The usual line, whole within the piece: read where it lies.
            std::size_t len = std::size_t(lf - data);
            while (len > 0 && data[len - 1] == '\r')
                --len;
            if (!Pass.Line(data, len))
                return false;
            data = lf + 1;
            continue;
        }
        // The start or the rest of a line that the pieces cut: held, as much of it as a
        // record can be, and counted whole.
        const char *stop = lf ? lf : end;
        for (; data < stop; ++data, ++Pending) {
            if (Pending < sizeof Held)
                Held[Pending] = *data;
            Crs = *data == '\r' ? Crs + 1 : 0;
        }
        if (!lf)
            return true;
        ++data;
        if (!Flush())
            return false;
    }
    return true;
}

bool HexTextPieces::Flush()
{
    const std::size_t len = Pending - Crs;
    Pending = 0;
    Crs = 0;
    return Pass.Line(Held, len);
}

bool HexTextPieces::Finish()
{
    // A last line without its LF is a line all the same.
    if (Pending > 0 && !Flush())
        return false;
    return Pass.Finish(Size);
}
