#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The forms a firmware file comes in. Every one becomes Intel HEX records before
// anything else looks at it.
enum class FirmwareFormat { Hex, Elf, SRecord, Binary };

// "hex", "elf", "srec", "bin": the names --format takes and the records show.
const char *FormatName(FirmwareFormat format);
std::optional<FirmwareFormat> FormatByName(std::string_view name);

// How the user asked for the file to be read: a forced format, and the base address
// of a raw binary (which alone selects it).
struct FormatChoice
{
    std::optional<FirmwareFormat> forced;
    std::optional<std::uint32_t> base;
};

// The format of `size` bytes at `data`: the forced one, a binary when a base is given,
// otherwise by content (ELF's magic, an 'S' and a type digit, a ':'), leading blank
// lines skipped for the text formats. False with `error` saying what was seen.
bool DetectFormat(const char *data, std::size_t size, const FormatChoice &choice, FirmwareFormat &format,
                  std::string &error);
