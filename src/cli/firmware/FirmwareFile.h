#pragma once

#include "FileSnapshot.h"
#include "FirmwareLoad.h"
#include "FlashCoverage.h"

#include <cstdint>
#include <string>
#include <vector>

class CHexManager;

// What a firmware file holds, counted the way the upgrade sends it and READ_CRC checks it.
struct FirmwareFigures
{
    std::uint32_t records = 0; // every record, the end-of-file record included
    std::uint32_t dataRecords = 0;
    std::uint64_t dataBytes = 0; // data bytes of all data records
    // Data records with bytes outside the flash image: sent, but READ_CRC cannot check
    // those bytes; their count and device addresses, merged. The bytes of such a record
    // that lie in the image belong to `ranges` and to the CRC.
    std::uint32_t outsideRecords = 0;
    std::uint64_t outsideBytes = 0;
    std::vector<AddressRange> outside;
    std::vector<AddressRange> ranges; // device addresses of the image the data records fill, merged
    // What READ_CRC sends: the programmed range and the CRC of its image.
    std::uint32_t crcStart = 0;
    std::uint32_t crcLength = 0;
    std::uint16_t crc = 0;
    // Data bytes in the first k records, for k = 0 .. records: progress in bytes.
    std::vector<std::uint64_t> bytesAfter;
    std::string sha256; // of the file's bytes
    std::uint64_t fileBytes = 0; // the file's size as given, before any conversion
    FirmwareOrigin origin;       // its format, an ELF file's segments, an S-record header
};

// The firmware file's bytes as read once, before anything else looks at them.
struct FirmwareSource
{
    std::string name; // for messages: the path as given, or "standard input"
    FileBytes bytes;
    std::string sha256; // of the bytes, 64 lower-case hexadecimal digits, when taken
};

// The path that stands for standard input: a fleet hands its children the file that way.
constexpr const char *STANDARD_INPUT = "-";

// The file as messages name it: the path as given, or "standard input".
std::string SourceName(const std::string &path);

// Reads the file at `path` whole (standard input for "-"; its bytes go to the OS as they
// are). Its SHA-256 is taken when `expectedSha256` is not empty, and then a file with
// another digest is refused, both digests named; or when `fingerprint` asks for it
// (records, JSON, a fleet's children): on a large file it costs as much as the load.
// False, with the reason in `error`, when the file cannot be read or is refused.
bool ReadFirmware(const std::string &path, const std::string &expectedSha256, bool fingerprint, FirmwareSource &source,
                  std::string &error);

// Loads the source's bytes into `hex` in their format (converted to Intel HEX records
// unless they are) and takes the figures from the load, which validates them and builds
// the records and flash image in one pass; the hand-out is left rewound, ready for
// programming. False, with the reason in `error`, when the file is refused. Uses the
// HEX manager's process-wide image: not while an engine worker runs.
bool ScanFirmware(CHexManager &hex, FirmwareSource &source, const FormatChoice &choice, FirmwareFigures &figures,
                  std::string &error);

// Loads a board's own HEX text (the file's with bytes of its own) into `hex` and takes
// what it holds into `figures`, which keep the file's identity as given (its digest,
// size and format). False, with the reason in `error`, when it is refused. Uses the HEX
// manager's process-wide image: not while an engine worker runs.
bool LoadBoardImage(CHexManager &hex, FileBytes text, const std::string &name, FirmwareFigures &figures,
                    std::string &error);

// What ReadFirmware and ScanFirmware together give, for a verb that needs the figures
// only: a regular Intel HEX file is checked as it is read, in pieces, keeping neither
// its text, its records nor an image (and its SHA-256 taken in the same pass), with the
// same refusals and figures, bytesAfter left empty; anything else (standard input, the
// other formats, a file whose records go back) takes the whole load into `hex`.
bool CheckFirmware(CHexManager &hex, const std::string &path, const std::string &expectedSha256, bool fingerprint,
                   const FormatChoice &choice, FirmwareFigures &figures, std::string &error);

// What ReadFirmware and ScanFirmware together give, for a verb that flashes the file and
// needs nothing of its text afterwards: a regular Intel HEX file is loaded as it is read,
// in pieces (its SHA-256 taken in the same pass), with the same refusals, figures,
// records and image, its text not kept (GivenBytes is then empty); anything else
// (standard input, the other formats) takes the whole read and load.
bool LoadFirmwareToFlash(CHexManager &hex, const std::string &path, const std::string &expectedSha256, bool fingerprint,
                         const FormatChoice &choice, FirmwareFigures &figures, std::string &error);

// The file's bytes as given, after ScanFirmware loaded them: Intel HEX moved into the
// manager, every other format stayed in the source.
const FileBytes &GivenBytes(const CHexManager &hex, const FirmwareSource &source);
