/*
 * Loads a HEX file into memory and hands out its records. All three load paths (a path, bytes
 * already read, or pieces) run the text through a pass that fills HexRecords and a FlashCoverage
 * writing the shared VirtualFlash. On success Adopt keeps the records and the coverage's figures,
 * and on refusal the image is erased. After a load, GetNextHexRecord and UngetHexRecord walk the
 * records by a position in their stream. VerifyFlash reports the figures kept at load, and
 * PlaceImage rebuilds the image from the records, because other managers may have overwritten it.
 */
#include "Hex.h"

#include "FileSnapshot.h"
#include "FlashLayout.h"
#include "HexText.h"
#include "LargeBuffer.h"

#include <algorithm>
#include <cstring>

unsigned char VirtualFlash[0x500000];

static_assert(sizeof VirtualFlash == FLASH_IMAGE_SIZE, "the image covers the whole flash window");

// Records and Coverage are declared before Pass, so both are built before Pass takes their
// addresses; Text is built on Pass afterwards.
struct CHexManager::PieceLoad
{
    explicit PieceLoad(const char *name)
        : Pass(name ? name : "", &Records, Coverage)
    {}

    HexRecords Records;
    FlashCoverage Coverage{VirtualFlash};
    HexTextPass Pass;
    HexTextPieces Text{Pass};
    bool Refused = false;
};

CHexManager::CHexManager() = default;
CHexManager::~CHexManager() = default;

// Drops any piece load under way; Error, the line counters and VirtualFlash are left for the
// callers to set.
void CHexManager::Unload()
{
    Pieces.reset();
    Records = HexRecords{};
    Snapshot = FileBytes{};
    Facts = FlashFigures{};
    Loaded = false;
    ReadPos = 0;
    LastRecordPos = NO_RECORD;
}

bool CHexManager::LoadHexFile(const char *HexFilePath)
{
    FileBytes bytes;
    // ReadFileSnapshot replaces this reason when it fails; the default only stands when no path is
    // given.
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
    HexRecords records;
    // The pass places records straight into VirtualFlash as it validates, so a refused text must
    // be erased afterwards.
    FlashCoverage coverage(VirtualFlash);
    const std::string error = PrepareHexText(bytes.Data.get(), bytes.Size, name ? name : "", &records, coverage);
    if (!error.empty()) {
        Refused(error);
        return false;
    }
    Adopt(std::move(records), coverage);
    // Kept for those who pass on or fingerprint what was validated; it costs no peak
    // memory, since the load held it beside the records and the image anyway.
    Snapshot = std::move(bytes);
    return true;
}

void CHexManager::BeginPieces(const char *name, std::size_t sizeHint)
{
    Unload();
    Error.clear();
    HexTotalLines = 0;
    HexCurrLineNo = 0;
    Pieces = std::make_unique<PieceLoad>(name);
    // As PrepareHexText reserves: a record and its tag take half its line.
    if (sizeHint > 0)
        Pieces->Records.Reserve(sizeHint / 2 + 16);
}

bool CHexManager::FeedPiece(const char *data, std::size_t size)
{
    // After a refusal further pieces are ignored; Pass keeps the reason for FinishPieces.
    if (!Pieces || Pieces->Refused)
        return false;
    Pieces->Refused = !Pieces->Text.Feed(data, size);
    return !Pieces->Refused;
}

bool CHexManager::FinishPieces()
{
    if (!Pieces)
        return false;
    // Taking the load out ends it whatever the outcome, so a later FeedPiece returns false until
    // the next BeginPieces.
    std::unique_ptr<PieceLoad> load = std::move(Pieces);
    if (!load->Refused)
        load->Refused = !load->Text.Finish();
    if (load->Refused) {
        Refused(load->Pass.Error());
        return false;
    }
    // The coverage is passed by reference and is still alive here; the load is destroyed only on
    // return.
    Adopt(std::move(load->Records), load->Coverage);
    return true;
}

void CHexManager::Adopt(HexRecords records, FlashCoverage &coverage)
{
    Facts = coverage.Finish();
    Records = std::move(records);
    Loaded = true;
    // This counts every record, the end-of-file record included.
    HexTotalLines = Facts.Records;
}

void CHexManager::Refused(const std::string &error)
{
    Error = error;
    std::memset(VirtualFlash, 0xFF, sizeof VirtualFlash);
}

bool CHexManager::ResetHexFilePointer()
{
    if (!Loaded)
        return false;
    ReadPos = 0;
    HexCurrLineNo = 0;
    LastRecordPos = NO_RECORD;
    return true;
}

USHORT CHexManager::GetNextHexRecord(char *HexRec, UINT BuffLen)
{
    // Cleared first, so a call that hands nothing out leaves nothing to give back.
    LastRecordPos = NO_RECORD;
    if (!Loaded || !HexRec || BuffLen < 2)
        return 0;
    const std::size_t cap = std::min<std::size_t>(BuffLen, HEX_LINE_BUFFER);
    for (;;) {
        const std::size_t pos = ReadPos;
        const HexRecords::Line line = Records.Next(ReadPos);
        if (line.kind == HexRecords::Kind::End)
            return 0;
        // A record that would not fit whole is never handed out cut short.
        if (line.width > cap - 1)
            return 0;
        if (line.kind == HexRecords::Kind::Blank)
            continue;
        // Here width ≤ BuffLen - 1, so size = (width - 1) / 2 fits the (BuffLen - 1) / 2 bytes
        // HexRec must hold.
        std::memcpy(HexRec, line.bytes, line.size);
        ++HexCurrLineNo;
        // The position of the record's tag, so UngetHexRecord rewinds to this very record.
        LastRecordPos = pos;
        return static_cast<USHORT>(line.size);
    }
}

void CHexManager::UngetHexRecord()
{
    if (!Loaded || LastRecordPos == NO_RECORD)
        return;
    ReadPos = LastRecordPos;
    if (HexCurrLineNo > 0)
        --HexCurrLineNo;
    // Only one step back: a second call does nothing until another record is handed out.
    LastRecordPos = NO_RECORD;
}

USHORT CHexManager::ConvertAsciiToHex(const void *VdAscii, void *VdHexRec)
{
    const char *in = static_cast<const char *>(VdAscii);
    auto *out = static_cast<unsigned char *>(VdHexRec);
    USHORT n = 0;
    // A zero in either character of a pair ends the text, so an odd last digit is dropped.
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
    // The image is shared by every manager, so this one's goes back in; the range and
    // its CRC cannot have changed since the load.
    PlaceImage();
    if (Loaded) {
        ReadPos = Records.End();
        HexCurrLineNo += HexTotalLines;
        LastRecordPos = NO_RECORD;
    }
    if (StartAdress)
        *StartAdress = Facts.Start;
    if (ProgLen)
        *ProgLen = Facts.Length;
    if (crc)
        *crc = Facts.Crc;
}

void CHexManager::PlaceImage()
{
    // Making the placer erases the image, as ImagePlacer's contract states, so it comes before the
    // Loaded check: with no file the image stays all erased.
    ImagePlacer placer(VirtualFlash);
    if (!Loaded)
        return;
    // Scratch record; only the placements into VirtualFlash matter.
    T_HEX_RECORD rec;
    std::size_t pos = 0;
    for (HexRecords::Line line; (line = Records.Next(pos)).kind != HexRecords::Kind::End;) {
        if (line.kind == HexRecords::Kind::Record)
            placer.Place(line.bytes, rec);
    }
}

std::vector<std::uint64_t> CHexManager::DataBytesAfter() const
{
    std::vector<std::uint64_t> after;
    // One entry per record, plus the leading 0.
    after.reserve(std::size_t(HexTotalLines) + 1);
    PrepareLargeBuffer(after.data(), after.capacity() * sizeof after[0]);
    after.push_back(0);
    std::uint64_t bytes = 0;
    std::size_t pos = 0;
    for (HexRecords::Line line; (line = Records.Next(pos)).kind != HexRecords::Kind::End;) {
        if (line.kind != HexRecords::Kind::Record)
            continue;
        // Byte 3 is the record type and byte 0 the data byte count; only type 00 records add
        // bytes, but every record adds an entry.
        if (line.bytes[3] == 0x00)
            bytes += line.bytes[0];
        after.push_back(bytes);
    }
    return after;
}
