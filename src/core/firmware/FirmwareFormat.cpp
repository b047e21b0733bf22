/*
 * Maps format names to the enum both ways through one table, and picks a file's format in a fixed
 * order: a forced choice, then a base address meaning binary, then the ELF magic, then the first
 * non-blank character for Intel HEX or S-records.
 */
#include "FirmwareFormat.h"

#include <cstdio>
#include <cstring>

namespace {

struct Name
{
    FirmwareFormat format;
    const char *name;
};
constexpr Name NAMES[] = {{FirmwareFormat::Hex, "hex"},
                          {FirmwareFormat::Elf, "elf"},
                          {FirmwareFormat::SRecord, "srec"},
                          {FirmwareFormat::Binary, "bin"}};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// At most the first four bytes, in spaced hex for the refusal: bytes 0x4D 0x5A give "4D 5A".
std::string FirstBytes(const char *data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size && i < 4; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", unsigned(static_cast<unsigned char>(data[i])));
        text += hex;
    }
    return text;
}

} // namespace

const char *FormatName(FirmwareFormat format)
{
    for (const Name &n : NAMES) {
        if (n.format == format)
            return n.name;
    }
    // A value missing from the table falls back to "hex".
    return "hex";
}

std::optional<FirmwareFormat> FormatByName(std::string_view name)
{
    for (const Name &n : NAMES) {
        if (name == n.name)
            return n.format;
    }
    return std::nullopt;
}

bool DetectFormat(const char *data, std::size_t size, const FormatChoice &choice, FirmwareFormat &format,
                  std::string &error)
{
    if (choice.forced) {
        format = *choice.forced;
        return true;
    }
    if (choice.base) {
        format = FirmwareFormat::Binary;
        return true;
    }
    // The magic is tested on the raw bytes before blanks are skipped, so it must sit at offset 0.
    if (size >= 4 && std::memcmp(data, "\x7F" "ELF", 4) == 0) {
        format = FirmwareFormat::Elf;
        return true;
    }
    std::size_t at = 0;
    while (at < size && IsBlank(data[at]))
        ++at;
    if (at < size && data[at] == ':') {
        format = FirmwareFormat::Hex;
        return true;
    }
    // Two characters are needed, so a lone 'S' at the end is not taken for a record and falls
    // through to the refusal.
    if (at + 1 < size && data[at] == 'S' && data[at + 1] >= '0' && data[at + 1] <= '9') {
        format = FirmwareFormat::SRecord;
        return true;
    }
    // An empty or blank file is Intel HEX's to refuse, with its own words.
    if (at == size) {
        format = FirmwareFormat::Hex;
        return true;
    }
    error = "neither Intel HEX, S-records nor ELF: the file starts " + FirstBytes(data, size);
    return false;
}
