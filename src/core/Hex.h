#pragma once

#include "BootLoaderTypes.h"
#include "FileSnapshot.h"
#include "FlashCoverage.h"
#include "HexRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Image of the application flash: offset k holds device address 0x9D000000 + k. It holds
// the image of the file loaded last, or of the manager whose VerifyFlash ran last; never
// any part of a refused file.
extern unsigned char VirtualFlash[0x500000];

// The longest text line a hand-out reads, its terminating zero included: a larger
// BuffLen changes nothing.
constexpr UINT HEX_LINE_BUFFER = 1000;

// The firmware file: read once into memory at load and decoded there in one pass: the
// text is validated and counted, turned into binary records (byte count, address
// high/low, type, data, checksum) and into the flash image, whose range and CRC are
// kept. The records are then handed out from memory for PROGRAM_FLASH. What the file on
// disk becomes after the load changes nothing that is sent or verified.
class CHexManager
{
public:
    // No HEX file for a 5 MiB image comes near this: anything larger is refused unread.
    static constexpr std::size_t MAX_FILE_BYTES = std::size_t(64) << 20;

    CHexManager();
    ~CHexManager();
    CHexManager(const CHexManager &) = delete;
    CHexManager &operator=(const CHexManager &) = delete;

    // Reads the file whole, validates it and builds its records and flash image (in
    // VirtualFlash). What is not a regular file or is over MAX_FILE_BYTES, and a file that
    // is not a well-formed Intel HEX file with data, a final end-of-file record and some
    // data for the application flash image, is refused: false, nothing loaded, and
    // LastError() names the file, the line where there is one, and what is wrong. The
    // path goes to the OS as the bytes it is. Not while an engine worker runs.
    bool LoadHexFile(const char *HexFilePath);
    // The same for bytes already read (standard input, say); `name` stands for the file
    // in LastError().
    bool LoadHexSnapshot(FileBytes bytes, const char *name);
    // The same load for a text that comes in pieces of any size (a file read through one
    // buffer), with the same checks, reasons, records and image, but the text itself not
    // kept: LoadedBytes() stays empty. BeginPieces unloads what was loaded; `sizeHint`, the
    // text's size if known, saves the records' room growing. FeedPiece is false once the
    // text is refused (the rest then changes nothing); FinishPieces after the last piece
    // is LoadHexSnapshot's result.
    void BeginPieces(const char *name, std::size_t sizeHint);
    bool FeedPiece(const char *data, std::size_t size);
    bool FinishPieces();
    // True from a successful load until the next load.
    bool IsLoaded() const { return Loaded; }
    // Rewinds to the first record; false if no file is loaded.
    bool ResetHexFilePointer();
    // Next record in binary into HexRec (blank lines are skipped); its length in
    // bytes, or 0 at the end of the file or for a line that is not a record.
    // BuffLen bounds the text line read (at most BuffLen - 1 characters): a longer line
    // is passed over with a 0. HexRec must hold (BuffLen - 1) / 2 bytes.
    USHORT GetNextHexRecord(char *HexRec, UINT BuffLen);
    // Gives back the record just handed out, so the next call returns it again.
    void UngetHexRecord();
    // Hexadecimal text (up to the terminating zero) to bytes; the byte count.
    USHORT ConvertAsciiToHex(const void *VdAscii, void *VdHexRec);
    // The start, length and CRC of the programmed range, as computed at load (start
    // 0x9D000000, length 0 and CRC 0 with no file), and the image placed in VirtualFlash
    // again. Leaves the hand-out at the end of the file, every record counted, as a
    // pass through it would.
    void VerifyFlash(UINT *StartAdress, UINT *ProgLen, USHORT *crc);
    // Puts the loaded file's image in VirtualFlash again (all erased with no file),
    // leaving the hand-out where it is.
    void PlaceImage();

    // The bytes of the file as validated and handed out; empty when none is loaded.
    const FileBytes &LoadedBytes() const { return Snapshot; }
    // Why the last LoadHexFile refused the file; empty after a successful load.
    const std::string &LastError() const { return Error; }
    // What the loaded file holds and where; empty figures with no file. Unchanged from
    // the load to the next one, so any thread may read it meanwhile.
    const FlashFigures &Figures() const { return Facts; }
    UINT UncoveredRecords() const { return Facts.UncoveredRecords; }
    std::uint64_t UncoveredBytes() const { return Facts.UncoveredBytes; }
    // Data bytes in the first k records, for k = 0 .. HexTotalLines: progress in bytes.
    std::vector<std::uint64_t> DataBytesAfter() const;

    UINT HexTotalLines = 0;
    UINT HexCurrLineNo = 0;

private:
    struct PieceLoad;

    void Unload();
    // Takes a validated text's records and coverage as the loaded file's.
    void Adopt(HexRecords records, FlashCoverage &coverage);
    // Nothing of a refused file stays in the image.
    void Refused(const std::string &error);

    static constexpr std::size_t NO_RECORD = SIZE_MAX;

    HexRecords Records; // the file's lines as validated, decoded
    std::unique_ptr<PieceLoad> Pieces; // a load in pieces under way
    FileBytes Snapshot; // the file's bytes as validated
    FlashFigures Facts;
    bool Loaded = false;
    std::size_t ReadPos = 0;
    std::size_t LastRecordPos = NO_RECORD; // where the record last handed out starts
    std::string Error;
};
