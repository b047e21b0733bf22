#pragma once

#include "FileSnapshot.h"
#include "FirmwareContent.h"
#include "FirmwareFormat.h"

#include <string>
#include <vector>

class CHexManager;

// What the file was, beyond the records it became.
struct FirmwareOrigin
{
    FirmwareFormat format = FirmwareFormat::Hex;
    std::vector<ElfSegment> segments; // ELF: its loadable segments
    std::string header;               // S-records: the S0 header
    bool unrecognised = false;        // refused: no format told by the content
};

// Reads a file's bytes in its format (see DetectFormat) and loads them into `hex` as
// Intel HEX records, which validates them and builds the records and the flash image:
// Intel HEX as it is, every other format converted first. Intel HEX bytes move into the
// manager; those of the other formats stay in `bytes`, the file as given. Empty when
// loaded, otherwise the reason starting with `name`, nothing loaded. Uses the HEX
// manager's process-wide image: not while an engine worker runs.
std::string LoadFirmware(CHexManager &hex, FileBytes &bytes, const std::string &name, const FormatChoice &choice,
                         FirmwareOrigin &origin);

// The file at `path` read whole and loaded in the format its content tells (a raw
// binary, which needs a base, cannot be told): the window's load.
std::string LoadFirmwareFile(CHexManager &hex, const char *path, FirmwareOrigin &origin);
