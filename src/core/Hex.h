#pragma once

#include "BootLoaderTypes.h"
#include "FileSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The current text line of the HEX file.
extern char Ascii[1000];
// Image of the application flash: offset k holds device address 0x9D000000 + k.
extern unsigned char VirtualFlash[0x500000];

// Working record of VerifyFlash.
struct T_HEX_RECORD
{
    BYTE RecDataLen = 0;
    UINT Address = 0;
    UINT MaxAddress = 0;
    UINT MinAddress = 0;
    BYTE RecType = 0;
    const unsigned char *Data = nullptr;
    BYTE CheckSum = 0;
    UINT ExtSegAddress = 0;
    UINT ExtLinAddress = 0;
};

// The firmware file: read once into memory at load, validated and counted there, then
// handed out record by record from that snapshot in binary (byte count, address
// high/low, type, data, checksum) for PROGRAM_FLASH. What the file on disk becomes
// after the load changes nothing that is sent or verified.
class CHexManager
{
public:
    // No HEX file for a 5 MiB image comes near this: anything larger is refused unread.
    static constexpr std::size_t MAX_FILE_BYTES = std::size_t(64) << 20;

    CHexManager() = default;
    CHexManager(const CHexManager &) = delete;
    CHexManager &operator=(const CHexManager &) = delete;

    // Reads the file whole and validates it. What is not a regular file or is over
    // MAX_FILE_BYTES, and a file that is not a well-formed Intel HEX file with data, a
    // final end-of-file record and some data for the application flash image, is
    // refused: false, nothing loaded, and LastError() names the file, the line where
    // there is one, and what is wrong. The path goes to the OS as the bytes it is.
    bool LoadHexFile(const char *HexFilePath);
    // The same for bytes already read (standard input, say); `name` stands for the file
    // in LastError().
    bool LoadHexSnapshot(FileBytes bytes, const char *name);
    // True from a successful load until the next load.
    bool IsLoaded() const { return Loaded; }
    // Rewinds to the first record; false if no file is loaded.
    bool ResetHexFilePointer();
    // Next record in binary into HexRec (blank lines are skipped); its length in
    // bytes, or 0 at the end of the file or for a line that is not a record.
    // BuffLen bounds the text line read (at most BuffLen - 1 characters); HexRec
    // must hold (BuffLen - 1) / 2 bytes.
    USHORT GetNextHexRecord(char *HexRec, UINT BuffLen);
    // Gives back the record just handed out, so the next call returns it again.
    void UngetHexRecord();
    // Hexadecimal text (up to the terminating zero) to bytes; the byte count.
    USHORT ConvertAsciiToHex(const void *VdAscii, void *VdHexRec);
    // Builds the flash image from the data records and returns the start, length
    // and CRC of the programmed range. Leaves the hand-out at the end of the file.
    void VerifyFlash(UINT *StartAdress, UINT *ProgLen, USHORT *crc);

    // Why the last LoadHexFile refused the file; empty after a successful load.
    const std::string &LastError() const { return Error; }
    // Data records with data outside the application flash image: sent to the board
    // like every record, but READ_CRC covers only the image, so they go unchecked.
    UINT UncoveredRecords() const { return UncoveredRecordCount; }
    std::uint64_t UncoveredBytes() const { return UncoveredByteCount; }

    UINT HexTotalLines = 0;
    UINT HexCurrLineNo = 0;

private:
    void Unload();

    FileBytes Snapshot; // the file's bytes as validated
    bool Loaded = false;
    std::size_t ReadPos = 0;
    std::size_t LastRecordPos = SIZE_MAX; // where the record last handed out starts
    UINT UncoveredRecordCount = 0;
    std::uint64_t UncoveredByteCount = 0;
    std::string Error;
};
