#include "FirmwareFile.h"

#include "Hex.h"

bool ScanFirmware(CHexManager &hex, const std::string &path, FirmwareFigures &figures, std::string &error)
{
    figures = FirmwareFigures{};
    if (!hex.LoadHexFile(path.c_str())) {
        error = hex.LastError();
        return false;
    }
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
