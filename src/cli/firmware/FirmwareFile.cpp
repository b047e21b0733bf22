#include "FirmwareFile.h"

#include "Hex.h"

#include "FirmwareIdentity.h"

#include <unistd.h>

bool ReadFirmware(const std::string &path, const std::string &expectedSha256, bool fingerprint, FirmwareSource &source,
                  std::string &error)
{
    source = FirmwareSource{};
    const bool standardInput = path == STANDARD_INPUT;
    source.name = standardInput ? "standard input" : path;
    std::string why;
    if (standardInput && ::isatty(STDIN_FILENO) == 1) {
        why = "a terminal, not a file: give the file with < FILE.hex";
    } else if (standardInput ? ReadStreamSnapshot(STDIN_FILENO, CHexManager::MAX_FILE_BYTES, source.bytes, why)
                             : ReadFileSnapshot(path.c_str(), CHexManager::MAX_FILE_BYTES, source.bytes, why)) {
        if (!fingerprint && expectedSha256.empty())
            return true;
        source.sha256 = Sha256Hex(source.bytes.Data.get(), source.bytes.Size).toStdString();
        if (expectedSha256.empty() || source.sha256 == expectedSha256)
            return true;
        // A line flashes the released file or nothing.
        why = "its SHA-256 is " + source.sha256 + ", not " + expectedSha256 + " as --sha256 requires";
    }
    error = source.name + ": " + why;
    source.bytes = FileBytes{};
    return false;
}

bool ScanFirmware(CHexManager &hex, FirmwareSource &source, const FormatChoice &choice, FirmwareFigures &figures,
                  std::string &error)
{
    figures = FirmwareFigures{};
    figures.sha256 = source.sha256;
    figures.fileBytes = source.bytes.Size;
    error = LoadFirmware(hex, source.bytes, source.name, choice, figures.origin);
    if (!error.empty())
        return false;
    const FlashFigures &loaded = hex.Figures();
    figures.records = loaded.Records;
    figures.dataRecords = loaded.DataRecords;
    figures.dataBytes = loaded.DataBytes;
    figures.outsideRecords = loaded.UncoveredRecords;
    figures.outsideBytes = loaded.UncoveredBytes;
    figures.outside = loaded.Uncovered;
    figures.ranges = loaded.Covered;
    figures.crcStart = loaded.Start;
    figures.crcLength = loaded.Length;
    figures.crc = loaded.Crc;
    figures.bytesAfter = hex.DataBytesAfter();
    return true;
}

const FileBytes &GivenBytes(const CHexManager &hex, const FirmwareSource &source)
{
    return source.bytes.Data ? source.bytes : hex.LoadedBytes();
}
