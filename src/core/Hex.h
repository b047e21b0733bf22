#pragma once

#include "BootLoaderTypes.h"

#include <cstdio>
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

// The firmware file: validated and counted at load, then handed out record by record
// in binary (byte count, address high/low, type, data, checksum) for PROGRAM_FLASH.
class CHexManager
{
public:
    CHexManager() = default;
    ~CHexManager();
    CHexManager(const CHexManager &) = delete;
    CHexManager &operator=(const CHexManager &) = delete;

    // Opens and validates the file and counts its records. A file that cannot be
    // opened, or that is not a well-formed Intel HEX file with data and a final
    // end-of-file record, is refused: false, no file open, and LastError() names
    // the file, the line and what is wrong.
    bool LoadHexFile(const char *HexFilePath);
    // Rewinds to the first record; false if no file is open.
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
    // and CRC of the programmed range. Leaves the file at its end.
    void VerifyFlash(UINT *StartAdress, UINT *ProgLen, USHORT *crc);

    // Why the last LoadHexFile refused the file; empty after a successful load.
    const std::string &LastError() const { return Error; }

    std::string HexFilePath;
    std::FILE *HexFilePtr = nullptr;
    UINT HexTotalLines = 0;
    UINT HexCurrLineNo = 0;

private:
    void Close();

    std::string Error;
    long LastRecordPos = -1; // file position before the record last handed out
};
