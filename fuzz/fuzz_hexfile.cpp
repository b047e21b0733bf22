// Fuzzes the HEX manager with arbitrary file contents.
//
// The input is written to a file of this process's own and loaded. Beside the loader
// runs a plain reading of the same bytes as lines and records, which decides what the
// loader must do. A refused file must leave no file open and an error line that names
// it. An accepted file must hand out exactly its records, whole and in order (with
// the engine's line bound and with small ones), give each one back on request, and
// build a flash image and a range that stay inside the image and hold exactly the
// data records that fit in it.

#include "Crc.h"
#include "FlashLayout.h"
#include "Hex.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The engine's line bound for records, and the record buffer that goes with it.
constexpr UINT ENGINE_LINE_LIMIT = 995;
constexpr std::size_t ENGINE_RECORD_BUFFER = (ENGINE_LINE_LIMIT - 1) / 2;
// The longest record line: ':' and the digits of 255 data bytes and the 5 others.
constexpr std::size_t MAX_RECORD_CHARS = 1 + 2 * (255 + 5);

std::string FilePath;

void Require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_hexfile: invariant broken: %s\n", what);
        std::abort();
    }
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsBlankChar(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

using Record = std::vector<unsigned char>;

struct Line
{
    std::size_t Begin = 0;
    std::size_t Length = 0;  // without its LF
    std::size_t Content = 0; // without the CRs that end it
    long LastNonCr = -1;     // index in the line of its last character other than CR
    bool Blank = true;
    Record Bytes; // the digit pairs after ':', for a line that is a record
};

// The file as the loader is meant to read it: lines ended by LF; blank lines of spaces,
// tabs, CR, VT and FF; every other line a whole record (':', an even number of hex
// digits, byte count agreeing, checksum right, a type from 00 to 05 with the fixed
// lengths of types 01 to 05,
// at most 521 characters before its CRs), none after the end-of-file record; at least
// one data record with data, and the end-of-file record last. (The loader also wants
// some data for the flash image: see ImageOf.)
struct Reading
{
    std::vector<Line> Lines;
    std::vector<Record> Records;
    bool Acceptable = false;
};

Reading Read(const std::uint8_t *data, std::size_t size)
{
    Reading r;
    for (std::size_t at = 0; at < size;) {
        Line line;
        line.Begin = at;
        while (at < size && data[at] != '\n')
            ++at;
        line.Length = at - line.Begin;
        if (at < size)
            ++at; // the LF
        const std::uint8_t *s = data + line.Begin;
        line.Content = line.Length;
        while (line.Content > 0 && s[line.Content - 1] == '\r')
            --line.Content;
        for (std::size_t i = 0; i < line.Length; ++i) {
            if (s[i] != '\r')
                line.LastNonCr = long(i);
        }
        for (std::size_t i = 0; i < line.Content; ++i)
            line.Blank = line.Blank && IsBlankChar(s[i]);
        if (!line.Blank && s[0] == ':') {
            for (std::size_t i = 1; i + 1 < line.Content; i += 2) {
                const int hi = HexValue(s[i]);
                const int lo = HexValue(s[i + 1]);
                line.Bytes.push_back(static_cast<unsigned char>(hi < 0 || lo < 0 ? 0 : hi * 16 + lo));
            }
        }
        r.Lines.push_back(std::move(line));
    }

    bool wellFormed = true;
    bool hasData = false;
    bool ended = false;
    for (const Line &line : r.Lines) {
        const std::uint8_t *s = data + line.Begin;
        if (line.Content > MAX_RECORD_CHARS) {
            wellFormed = false;
            break;
        }
        if (line.Blank)
            continue;
        bool ok = s[0] == ':' && line.Content % 2 == 1;
        for (std::size_t i = 1; ok && i < line.Content; ++i)
            ok = HexValue(s[i]) >= 0;
        const Record &b = line.Bytes;
        ok = ok && b.size() >= 5 && b.size() == b[0] + 5u;
        if (ok) {
            unsigned sum = 0;
            for (unsigned char v : b)
                sum += v;
            const unsigned type = b[3];
            const int fixed = type == 1 ? 0 : (type == 2 || type == 4) ? 2 : (type == 3 || type == 5) ? 4 : -1;
            ok = (sum & 0xFF) == 0 && type <= 5 && (fixed < 0 || b[0] == fixed) && !ended;
            hasData = hasData || (type == 0 && b[0] > 0);
            ended = ended || type == 1;
        }
        if (!ok) {
            wellFormed = false;
            break;
        }
        r.Records.push_back(b);
    }
    r.Acceptable = wellFormed && hasData && ended;
    return r;
}

// The records handed out with line bound `buffLen`: those before the first line that
// does not fit (a character other than CR at or past column buffLen - 1). `whole`: no
// line stopped them.
std::vector<Record> HandedOut(const Reading &r, UINT buffLen, bool &whole)
{
    const long cap = long(std::min<std::size_t>(buffLen, HEX_LINE_BUFFER));
    std::vector<Record> out;
    whole = true;
    for (const Line &line : r.Lines) {
        if (line.LastNonCr >= cap - 1) {
            whole = false;
            break;
        }
        if (!line.Blank)
            out.push_back(line.Bytes);
    }
    return out;
}

// Every record once, in order, each given back once and read again; then a 0, which
// cannot be given back. `whole`: the records are all of the file's, so the 0 is its
// end and stays; otherwise it is a line too long for buffLen, and reading goes on after it.
void CheckHandOut(CHexManager &hex, const std::vector<Record> &expected, UINT buffLen, bool whole)
{
    const std::size_t bufferSize = (buffLen - 1) / 2;
    auto buffer = std::make_unique<char[]>(bufferSize);
    Require(hex.ResetHexFilePointer(), "rewind refused on an open file");
    Require(hex.HexCurrLineNo == 0, "rewind does not restart the record count");
    const auto same = [&](USHORT n, const Record &rec) {
        return n == rec.size() && std::memcmp(buffer.get(), rec.data(), n) == 0;
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const USHORT n = hex.GetNextHexRecord(buffer.get(), buffLen);
        Require(same(n, expected[i]), "a record handed out differs from the file's");
        Require(n == static_cast<unsigned char>(buffer[0]) + 5u, "a record's length disagrees with its byte count");
        Require(hex.HexCurrLineNo == i + 1, "HexCurrLineNo does not count the records handed out");
        hex.UngetHexRecord();
        Require(hex.HexCurrLineNo == i, "giving a record back does not uncount it");
        hex.UngetHexRecord(); // only the record just handed out can be given back
        Require(hex.HexCurrLineNo == i, "a second give-back uncounts another record");
        Require(same(hex.GetNextHexRecord(buffer.get(), buffLen), expected[i]),
                "a record given back comes back changed");
        Require(hex.HexCurrLineNo == i + 1, "reading a given-back record again miscounts");
    }
    Require(hex.GetNextHexRecord(buffer.get(), buffLen) == 0, "a record handed out past the expected ones");
    hex.UngetHexRecord(); // nothing was handed out by the last call
    Require(hex.HexCurrLineNo == expected.size(), "giving back after a 0 uncounts a record");
    if (whole)
        Require(hex.GetNextHexRecord(buffer.get(), buffLen) == 0, "giving back after the end brings a record back");
}

// The flash image the data records make: their bytes that lie in the image, by offset,
// later records over earlier ones, and the range the board is asked about.
struct Image
{
    std::map<UINT, unsigned char> Bytes;
    UINT Start = FLASH_IMAGE_BASE;
    UINT Length = 0;
    bool HasData = false; // a data record with data lies in the image
};

Image ImageOf(const std::vector<Record> &records)
{
    Image image;
    UINT segment = 0;
    UINT linear = 0;
    UINT lowest = 0xFFFFFFFF;
    UINT highest = 0;
    bool any = false;
    for (const Record &r : records) {
        switch (r[3]) {
        case 0x02:
            segment = UINT(r[4] * 256 + r[5]) * 16;
            linear = 0;
            break;
        case 0x04:
            linear = UINT(r[4] * 256 + r[5]) << 16;
            segment = 0;
            break;
        case 0x00: {
            const UINT address = (UINT(r[1] * 256 + r[2]) + linear + segment) | 0x80000000u;
            const std::uint64_t imageEnd = std::uint64_t(FLASH_IMAGE_BASE) + FLASH_IMAGE_SIZE;
            const std::uint64_t end = std::uint64_t(address) + r[0];
            // The bytes inside the image; a record without data counts at its address.
            const std::uint64_t low = std::max<std::uint64_t>(address, FLASH_IMAGE_BASE);
            const std::uint64_t high = std::min(end, imageEnd);
            if (low > high || (low == high && r[0] > 0))
                break;
            any = true;
            image.HasData = image.HasData || high > low;
            lowest = std::min(lowest, UINT(low));
            highest = std::max(highest, UINT(high));
            for (std::uint64_t a = low; a < high; ++a)
                image.Bytes[UINT(a - FLASH_IMAGE_BASE)] = r[4 + (a - address)];
            break;
        }
        default:
            segment = 0;
            linear = 0;
            break;
        }
    }
    if (any) {
        lowest &= ~3u;
        highest = std::min<UINT>(highest + (highest & 3), FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE);
        image.Start = lowest;
        image.Length = highest - lowest;
    }
    return image;
}

void CheckFlashImage(CHexManager &hex, const std::vector<Record> &records)
{
    UINT start = 1;
    UINT length = 1;
    USHORT crc = 1;
    hex.VerifyFlash(&start, &length, &crc);
    Require(start >= FLASH_IMAGE_BASE
                && std::uint64_t(start) + length <= std::uint64_t(FLASH_IMAGE_BASE) + FLASH_IMAGE_SIZE,
            "VerifyFlash range outside the flash image");
    Require(start % 4 == 0, "VerifyFlash start not a multiple of 4");

    const Image expected = ImageOf(records);
    Require(start == expected.Start && length == expected.Length, "VerifyFlash range differs from the data records'");
    for (const auto &[offset, value] : expected.Bytes)
        Require(VirtualFlash[offset] == value, "a data byte missing from the flash image");
    // Everything else is still erased: compare whole blocks, look closer where they differ.
    static unsigned char erased[0x10000];
    std::memset(erased, 0xFF, sizeof erased);
    for (UINT block = 0; block < FLASH_IMAGE_SIZE; block += sizeof erased) {
        if (std::memcmp(&VirtualFlash[block], erased, sizeof erased) == 0)
            continue;
        for (UINT k = block; k < block + sizeof erased; ++k) {
            if (VirtualFlash[k] != 0xFF)
                Require(expected.Bytes.count(k) == 1, "the flash image holds a byte no data record put there");
        }
    }
    Require(crc == CalculateCrc(reinterpret_cast<const char *>(&VirtualFlash[start - FLASH_IMAGE_BASE]), length),
            "VerifyFlash CRC is not that of its range");

    char buffer[ENGINE_RECORD_BUFFER];
    Require(hex.GetNextHexRecord(buffer, ENGINE_LINE_LIMIT) == 0, "VerifyFlash does not leave the file at its end");
}

void CheckRefusal(CHexManager &hex)
{
    const std::string &error = hex.LastError();
    Require(!error.empty(), "a refused file without an error");
    Require(error.compare(0, FilePath.size() + 1, FilePath + ":") == 0,
            "the error does not start with the file's path");
    for (char c : error)
        Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "the error is not one printable line");
    Require(!hex.IsLoaded(), "a refused file is left loaded");
    Require(hex.HexTotalLines == 0, "a refused file has records counted");
    Require(!hex.ResetHexFilePointer(), "rewind accepted with no file");
    char buffer[ENGINE_RECORD_BUFFER];
    Require(hex.GetNextHexRecord(buffer, ENGINE_LINE_LIMIT) == 0, "a record handed out with no file");
}

void WriteFile(const std::uint8_t *data, std::size_t size)
{
    std::FILE *f = std::fopen(FilePath.c_str(), "wb");
    Require(f != nullptr, "cannot write the input file");
    Require(std::fwrite(data, 1, size, f) == size, "cannot write the input file");
    Require(std::fclose(f) == 0, "cannot write the input file");
}

bool IsHexDigit(unsigned char c)
{
    return HexValue(c) >= 0;
}

// Sets the byte count and the checksum of every line that is ':' and an even number
// of at least ten hex digits to what its digits need, in place.
void MendRecords(std::uint8_t *data, std::size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t at = 0; at < size;) {
        std::size_t end = at;
        while (end < size && data[end] != '\n')
            ++end;
        if (data[at] == ':') {
            std::size_t stop = at + 1;
            while (stop < end && IsHexDigit(data[stop]))
                ++stop;
            const std::size_t bytes = (stop - at - 1) / 2;
            if ((stop - at - 1) % 2 == 0 && bytes >= 5 && bytes - 5 <= 255) {
                data[at + 1] = digits[(bytes - 5) >> 4];
                data[at + 2] = digits[(bytes - 5) & 15];
                unsigned sum = 0;
                for (std::size_t i = 0; i + 1 < bytes; ++i)
                    sum += unsigned(HexValue(data[at + 1 + 2 * i]) * 16 + HexValue(data[at + 2 + 2 * i]));
                const unsigned check = (0x100 - (sum & 0xFF)) & 0xFF;
                data[stop - 2] = digits[check >> 4];
                data[stop - 1] = digits[check & 15];
            }
        }
        at = end + 1;
    }
}

void RemoveFile()
{
    std::remove(FilePath.c_str());
}

} // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FilePath = "/tmp/fuzz_hexfile-" + std::to_string(getpid()) + ".hex";
    std::atexit(RemoveFile);
    return 0;
}

// Nearly any edit breaks a record's byte count or checksum, and the loader refuses the
// whole file on those before anything else runs. Mending them in three mutants out of
// four lets odd but well-formed files reach the hand-out and the flash image.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 4 != 0)
        MendRecords(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    WriteFile(data, size);
    const Reading reading = Read(data, size);

    // A well-formed file with nothing for the application flash is refused as well.
    const bool acceptable = reading.Acceptable && ImageOf(reading.Records).HasData;
    CHexManager hex;
    const bool loaded = hex.LoadHexFile(FilePath.c_str());
    Require(loaded == acceptable, loaded ? "a malformed file accepted" : "a well-formed file refused");
    if (!loaded) {
        CheckRefusal(hex);
        return 0;
    }
    Require(hex.LastError().empty(), "an accepted file with an error");
    Require(hex.HexTotalLines == reading.Records.size(), "HexTotalLines differs from the file's records");

    bool whole = false;
    Require(HandedOut(reading, ENGINE_LINE_LIMIT, whole).size() == reading.Records.size() && whole,
            "the engine's line bound is too short for a record the loader accepted");
    CheckHandOut(hex, reading.Records, ENGINE_LINE_LIMIT, true);
    const UINT small[] = {12, 44, UINT(2 + data[size / 2] % 80)};
    for (UINT buffLen : small) {
        const std::vector<Record> expected = HandedOut(reading, buffLen, whole);
        CheckHandOut(hex, expected, buffLen, whole);
    }
    CheckFlashImage(hex, reading.Records);

    // Loading again over the open file starts over.
    Require(hex.LoadHexFile(FilePath.c_str()) && hex.HexTotalLines == reading.Records.size(),
            "loading the same file again gives another result");
    CheckHandOut(hex, reading.Records, ENGINE_LINE_LIMIT, true);
    return 0;
}
