/*
 * Detects a file's format, reads it with the matching reader, and gives the HEX manager Intel HEX
 * text, converting every other format first. On any failure it loads an empty snapshot, so no
 * earlier file stays loaded.
 */
#include "FirmwareLoad.h"

#include "BinaryReader.h"
#include "ElfReader.h"
#include "HexConversion.h"
#include "SRecordReader.h"

#include "Hex.h"

std::string LoadFirmware(CHexManager &hex, FileBytes &bytes, const std::string &name, const FormatChoice &choice,
                         FirmwareOrigin &origin)
{
    origin = FirmwareOrigin{};
    std::string error;
    FirmwareFormat format = FirmwareFormat::Hex;
    if (!DetectFormat(bytes.Data.get(), bytes.Size, choice, format, error)) {
        hex.LoadHexSnapshot(FileBytes{}, name.c_str()); // nothing of an earlier file stays loaded
        origin.unrecognised = true;
        return name + ": " + error;
    }
    origin.format = format;
    // Only this path hands over the file's own bytes; the other formats convert them and leave
    // `bytes` as it was.
    if (format == FirmwareFormat::Hex)
        return hex.LoadHexSnapshot(std::move(bytes), name.c_str()) ? std::string() : hex.LastError();

    FirmwareContent content;
    const char *data = bytes.Data.get();
    switch (format) {
    case FirmwareFormat::Elf: error = ReadElf(data, bytes.Size, name, content); break;
    case FirmwareFormat::SRecord: error = ReadSRecords(data, bytes.Size, name, content); break;
    // Reached only for Binary, which DetectFormat picks without a base only when "bin" is forced.
    default:
        error = choice.base ? ReadBinary(data, bytes.Size, *choice.base, name, content)
                            : name + ": a raw binary needs --base ADDRESS";
        break;
    }
    if (error.empty() && !hex.LoadHexSnapshot(ToIntelHex(content), name.c_str()))
        error = hex.LastError();
    if (!error.empty()) {
        hex.LoadHexSnapshot(FileBytes{}, name.c_str());
        return error;
    }
    // Segments and the header are kept only once the load has succeeded.
    origin.segments = std::move(content.segments);
    origin.header = std::move(content.header);
    return {};
}

std::string LoadFirmwareFile(CHexManager &hex, const char *path, FirmwareOrigin &origin)
{
    origin = FirmwareOrigin{};
    FileBytes bytes;
    std::string why = "cannot open: no file given";
    // A null path is refused with the preset reason and an empty name.
    if (!path || !ReadFileSnapshot(path, CHexManager::MAX_FILE_BYTES, bytes, why)) {
        hex.LoadHexSnapshot(FileBytes{}, "");
        return path ? std::string(path) + ": " + why : why;
    }
    // An empty FormatChoice forces nothing and gives no base, so a raw binary is never chosen
    // here.
    return LoadFirmware(hex, bytes, path, FormatChoice{}, origin);
}
