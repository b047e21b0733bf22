#include "Hex.h"

#include "Crc.h"
#include "FlashLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

char Ascii[1000];
unsigned char VirtualFlash[0x500000];

static_assert(sizeof VirtualFlash == FLASH_IMAGE_SIZE, "the image covers the whole flash window");

namespace {

// The longest record: ':' and two digits for each of 255 data bytes and the 5 others.
constexpr std::size_t MAX_RECORD_CHARS = 1 + 2 * (255 + 5);
constexpr std::size_t MIN_RECORD_BYTES = 5;

bool IsBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool IsBlank(const char *s, std::size_t len)
{
    return std::all_of(s, s + len, IsBlankChar);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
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

struct Line
{
    bool got = false;        // false: end of file before any character
    std::size_t length = 0;  // the whole line's, without its LF
    std::size_t crTail = 0;  // CRs that end it
    bool cut = false;        // characters other than CR did not fit
};

// Reads one line up to its LF (not stored) into buf, at most cap - 1 characters and a
// terminating zero; the rest of a longer line is consumed, so one call is one line.
Line ReadLine(std::FILE *file, char *buf, std::size_t cap)
{
    Line line;
    std::size_t stored = 0;
    int c;
    while ((c = std::getc(file)) != EOF) {
        line.got = true;
        if (c == '\n')
            break;
        ++line.length;
        line.crTail = c == '\r' ? line.crTail + 1 : 0;
        if (stored + 1 < cap)
            buf[stored++] = static_cast<char>(c);
        else if (c != '\r')
            line.cut = true;
    }
    buf[stored] = '\0';
    return line;
}

// What is wrong with the record text s[0 .. len-1] (CR/LF already gone), or empty.
std::string CheckRecord(const char *s, std::size_t len, BYTE &type, BYTE &dataLen)
{
    if (s[0] != ':')
        return "not a HEX record (no ':' at the start)";
    for (std::size_t i = 1; i < len; ++i) {
        if (HexValue(s[i]) < 0)
            return "not a hex digit " + Shown(s[i]) + " at column " + std::to_string(i + 1);
    }
    const std::size_t digits = len - 1;
    if (digits % 2 != 0)
        return "odd number of hex digits (" + std::to_string(digits) + ")";
    const std::size_t bytes = digits / 2;
    if (bytes < MIN_RECORD_BYTES)
        return "too short for a record (" + std::to_string(bytes) + " bytes, at least 5)";

    unsigned sum = 0;
    unsigned last = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        last = unsigned(HexValue(s[1 + 2 * i]) * 16 + HexValue(s[2 + 2 * i]));
        if (i + 1 < bytes)
            sum += last;
        if (i == 0)
            dataLen = BYTE(last);
        if (i == 3)
            type = BYTE(last);
    }
    if (bytes != dataLen + MIN_RECORD_BYTES)
        return "byte count " + Hex2(dataLen) + " needs " + std::to_string(dataLen + MIN_RECORD_BYTES)
               + " bytes, the line has " + std::to_string(bytes);
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    if (last != expected)
        return "checksum is " + Hex2(last) + ", expected " + Hex2(expected);
    // The types that both sides interpret must have the size Intel HEX gives them.
    const int fixedLen = type == 0x01 ? 0 : (type == 0x02 || type == 0x04) ? 2 : (type == 0x03 || type == 0x05) ? 4 : -1;
    if (fixedLen >= 0 && dataLen != fixedLen)
        return "record type " + Hex2(type).substr(2) + " needs " + std::to_string(fixedLen)
               + " data bytes, not " + std::to_string(dataLen);
    return {};
}

// One pass over the whole file: every non-blank line a well-formed record, at least one
// data-carrying record, and an end-of-file record as the last one. Counts the records.
std::string ValidateHexFile(std::FILE *file, const std::string &name, UINT &records)
{
    char text[1024];
    records = 0;
    std::size_t lineNo = 0;
    std::size_t eofLine = 0;
    bool anyText = false;
    bool hasData = false;
    for (;;) {
        const Line line = ReadLine(file, text, sizeof text);
        if (!line.got)
            break;
        ++lineNo;
        anyText = true;
        const std::string at = name + ":" + std::to_string(lineNo) + ": ";
        const std::size_t len = line.length - line.crTail;
        if (len > MAX_RECORD_CHARS || line.cut)
            return at + "line too long (" + std::to_string(len) + " characters, at most "
                   + std::to_string(MAX_RECORD_CHARS) + ")";
        // From here on the whole line is in `text`.
        if (IsBlank(text, len))
            continue;
        BYTE type = 0;
        BYTE dataLen = 0;
        const std::string wrong = CheckRecord(text, len, type, dataLen);
        if (!wrong.empty())
            return at + wrong;
        if (eofLine != 0)
            return at + "record after the end-of-file record (line " + std::to_string(eofLine) + ")";
        if (type == 0x00 && dataLen > 0)
            hasData = true;
        if (type == 0x01)
            eofLine = lineNo;
        ++records;
    }
    if (std::ferror(file))
        return name + ": read error: " + std::strerror(errno);
    if (!anyText)
        return name + ": empty file, no records";
    if (records == 0)
        return name + ": no records, only blank lines";
    if (!hasData)
        return name + ": no data record";
    if (eofLine == 0)
        return name + ": no end-of-file record";
    return {};
}

} // namespace

CHexManager::~CHexManager()
{
    Close();
}

void CHexManager::Close()
{
    if (HexFilePtr)
        std::fclose(HexFilePtr);
    HexFilePtr = nullptr;
    LastRecordPos = -1;
}

bool CHexManager::LoadHexFile(const char *HexFilePath)
{
    Close();
    Error.clear();
    HexTotalLines = 0;
    HexCurrLineNo = 0;
    if (!HexFilePath) {
        Error = "cannot open: no file given";
        return false;
    }
    HexFilePtr = std::fopen(HexFilePath, "r");
    if (!HexFilePtr) {
        Error = std::string(HexFilePath) + ": cannot open: " + std::strerror(errno);
        return false;
    }
    UINT records = 0;
    Error = ValidateHexFile(HexFilePtr, HexFilePath, records);
    if (!Error.empty()) {
        Close();
        return false;
    }
    HexTotalLines = records;
    return true;
}

bool CHexManager::ResetHexFilePointer()
{
    if (!HexFilePtr)
        return false;
    std::rewind(HexFilePtr);
    HexCurrLineNo = 0;
    LastRecordPos = -1;
    return true;
}

USHORT CHexManager::GetNextHexRecord(char *HexRec, UINT BuffLen)
{
    LastRecordPos = -1;
    if (!HexFilePtr || !HexRec || BuffLen < 2)
        return 0;
    const std::size_t cap = std::min<std::size_t>(BuffLen, sizeof Ascii);
    for (;;) {
        if (std::feof(HexFilePtr))
            return 0;
        const long pos = std::ftell(HexFilePtr);
        const Line line = ReadLine(HexFilePtr, Ascii, cap);
        if (!line.got)
            return 0;
        if (char *cr = std::strchr(Ascii, '\r'))
            *cr = '\0';
        // A record that did not fit whole is never handed out cut short.
        if (line.cut)
            return 0;
        if (IsBlank(Ascii, std::strlen(Ascii)))
            continue;
        if (Ascii[0] != ':')
            return 0;
        const USHORT n = ConvertAsciiToHex(&Ascii[1], HexRec);
        ++HexCurrLineNo;
        LastRecordPos = pos;
        return n;
    }
}

void CHexManager::UngetHexRecord()
{
    if (!HexFilePtr || LastRecordPos < 0)
        return;
    if (std::fseek(HexFilePtr, LastRecordPos, SEEK_SET) == 0 && HexCurrLineNo > 0)
        --HexCurrLineNo;
    LastRecordPos = -1;
}

USHORT CHexManager::ConvertAsciiToHex(const void *VdAscii, void *VdHexRec)
{
    const char *in = static_cast<const char *>(VdAscii);
    auto *out = static_cast<unsigned char *>(VdHexRec);
    USHORT n = 0;
    for (; in[0] != '\0' && in[1] != '\0'; in += 2) {
        const int hi = HexValue(in[0]);
        const int lo = HexValue(in[1]);
        // A pair reads like a number: its digits stop at a non-digit; no digit reads 0.
        out[n++] = static_cast<unsigned char>(hi < 0 ? 0 : lo < 0 ? hi : hi * 16 + lo);
    }
    return n;
}

void CHexManager::VerifyFlash(UINT *StartAdress, UINT *ProgLen, USHORT *crc)
{
    std::memset(VirtualFlash, 0xFF, sizeof VirtualFlash);
    T_HEX_RECORD rec;
    rec.MaxAddress = 0;
    rec.MinAddress = 0xFFFFFFFF;
    bool any = false;

    if (HexFilePtr) {
        std::rewind(HexFilePtr);
        // Room for the longest line Ascii holds, so 255-data-byte records come whole.
        unsigned char buf[sizeof Ascii / 2] = {};
        while (GetNextHexRecord(reinterpret_cast<char *>(buf), sizeof Ascii) != 0) {
            rec.RecDataLen = buf[0];
            rec.RecType = buf[3];
            rec.Data = &buf[4];
            switch (rec.RecType) {
            case 0x02:
                rec.ExtSegAddress = UINT(rec.Data[0] * 256 + rec.Data[1]) * 16;
                rec.ExtLinAddress = 0;
                break;
            case 0x04:
                rec.ExtLinAddress = UINT(rec.Data[0] * 256 + rec.Data[1]) << 16;
                rec.ExtSegAddress = 0;
                break;
            case 0x00: {
                rec.Address = UINT(buf[1] * 256 + buf[2]) + rec.ExtLinAddress + rec.ExtSegAddress;
                const UINT progAddress = ProgramAddress(rec.Address);
                UINT offset = 0;
                // Records not wholly inside the image stay out of it and of the range.
                if (!ImageOffset(progAddress, rec.RecDataLen, offset))
                    break;
                rec.MaxAddress = std::max(rec.MaxAddress, progAddress + rec.RecDataLen);
                rec.MinAddress = std::min(rec.MinAddress, progAddress);
                if (rec.RecDataLen > 0)
                    std::memcpy(&VirtualFlash[offset], rec.Data, rec.RecDataLen);
                any = true;
                break;
            }
            default:
                rec.ExtSegAddress = 0;
                rec.ExtLinAddress = 0;
                break;
            }
        }
    }

    UINT start = FLASH_IMAGE_BASE;
    UINT len = 0;
    if (any) {
        rec.MinAddress &= ~3u;
        // Not a round-up: the end grows by its own low two bits; the board expects it.
        rec.MaxAddress += rec.MaxAddress & 3;
        // That can carry the end past the image; the CRC never reads beyond it.
        rec.MaxAddress = std::min<UINT>(rec.MaxAddress, FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE);
        start = rec.MinAddress;
        len = rec.MaxAddress - rec.MinAddress;
    }
    if (StartAdress)
        *StartAdress = start;
    if (ProgLen)
        *ProgLen = len;
    if (crc)
        *crc = CalculateCrc(reinterpret_cast<const char *>(&VirtualFlash[start - FLASH_IMAGE_BASE]), len);
}
