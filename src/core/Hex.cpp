#include "Hex.h"

#include "Crc.h"
#include "FileSnapshot.h"
#include "FlashLayout.h"
#include "HexText.h"

#include <algorithm>
#include <cstring>

char Ascii[1000];
unsigned char VirtualFlash[0x500000];

static_assert(sizeof VirtualFlash == FLASH_IMAGE_SIZE, "the image covers the whole flash window");

namespace {

bool IsBlank(const char *s)
{
    for (; *s; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\v' && *s != '\f')
            return false;
    }
    return true;
}

} // namespace

void CHexManager::Unload()
{
    Snapshot = FileBytes{};
    Loaded = false;
    ReadPos = 0;
    LastRecordPos = SIZE_MAX;
    UncoveredRecordCount = 0;
    UncoveredByteCount = 0;
}

bool CHexManager::LoadHexFile(const char *HexFilePath)
{
    FileBytes bytes;
    std::string why = "cannot open: no file given";
    if (HexFilePath && ReadFileSnapshot(HexFilePath, MAX_FILE_BYTES, bytes, why))
        return LoadHexSnapshot(std::move(bytes), HexFilePath);
    Unload();
    HexTotalLines = 0;
    HexCurrLineNo = 0;
    Error = HexFilePath ? std::string(HexFilePath) + ": " + why : why;
    return false;
}

bool CHexManager::LoadHexSnapshot(FileBytes bytes, const char *name)
{
    Unload();
    Error.clear();
    HexTotalLines = 0;
    HexCurrLineNo = 0;
    HexFileFacts facts;
    Error = ValidateHexText(bytes.Data.get(), bytes.Size, name ? name : "", facts);
    if (!Error.empty())
        return false;
    Snapshot = std::move(bytes);
    Loaded = true;
    HexTotalLines = facts.Records;
    UncoveredRecordCount = facts.UncoveredRecords;
    UncoveredByteCount = facts.UncoveredBytes;
    return true;
}

bool CHexManager::ResetHexFilePointer()
{
    if (!Loaded)
        return false;
    ReadPos = 0;
    HexCurrLineNo = 0;
    LastRecordPos = SIZE_MAX;
    return true;
}

USHORT CHexManager::GetNextHexRecord(char *HexRec, UINT BuffLen)
{
    LastRecordPos = SIZE_MAX;
    if (!Loaded || !HexRec || BuffLen < 2)
        return 0;
    const std::size_t cap = std::min<std::size_t>(BuffLen, sizeof Ascii);
    for (;;) {
        const std::size_t pos = ReadPos;
        const HexLine line = ReadHexLine(Snapshot.Data.get(), Snapshot.Size, ReadPos, Ascii, cap);
        if (!line.got)
            return 0;
        if (char *cr = std::strchr(Ascii, '\r'))
            *cr = '\0';
        // A record that did not fit whole is never handed out cut short.
        if (line.cut)
            return 0;
        if (IsBlank(Ascii))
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
    if (!Loaded || LastRecordPos == SIZE_MAX)
        return;
    ReadPos = LastRecordPos;
    if (HexCurrLineNo > 0)
        --HexCurrLineNo;
    LastRecordPos = SIZE_MAX;
}

USHORT CHexManager::ConvertAsciiToHex(const void *VdAscii, void *VdHexRec)
{
    const char *in = static_cast<const char *>(VdAscii);
    auto *out = static_cast<unsigned char *>(VdHexRec);
    USHORT n = 0;
    for (; in[0] != '\0' && in[1] != '\0'; in += 2) {
        const int hi = HexDigitValue(in[0]);
        const int lo = HexDigitValue(in[1]);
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

    if (Loaded) {
        ReadPos = 0;
        AddressBase base;
        // Room for the longest line Ascii holds, so 255-data-byte records come whole.
        unsigned char buf[sizeof Ascii / 2] = {};
        while (const USHORT n = GetNextHexRecord(reinterpret_cast<char *>(buf), sizeof Ascii)) {
            rec.RecDataLen = buf[0];
            rec.RecType = buf[3];
            rec.Data = &buf[4];
            rec.CheckSum = buf[n - 1];
            if (rec.RecType != 0x00) {
                base = base.After(rec.RecType, rec.Data, rec.RecDataLen);
                rec.ExtSegAddress = base.Segment;
                rec.ExtLinAddress = base.Linear;
                continue;
            }
            rec.Address = base.Address(std::uint16_t(buf[1] * 256 + buf[2]));
            const UINT progAddress = ProgramAddress(rec.Address);
            UINT offset = 0;
            // Records not wholly inside the image stay out of it and of the range.
            if (!ImageOffset(progAddress, rec.RecDataLen, offset))
                continue;
            rec.MaxAddress = std::max(rec.MaxAddress, progAddress + rec.RecDataLen);
            rec.MinAddress = std::min(rec.MinAddress, progAddress);
            if (rec.RecDataLen > 0)
                std::memcpy(&VirtualFlash[offset], rec.Data, rec.RecDataLen);
            any = true;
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
