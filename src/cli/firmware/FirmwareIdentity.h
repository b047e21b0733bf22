#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// What a board was given, as its record names it: the file's name as the user gave it,
// the size and SHA-256 of the file's bytes that were validated (the snapshot in memory,
// not the file on disk), the size of the data its records program (what the JSON
// events count as bytes), and the CRC of its range that READ_CRC checks.
struct FirmwareIdentity
{
    QString file;
    std::uint64_t fileBytes = 0;
    std::uint64_t dataBytes = 0;
    QString sha256; // lower-case hexadecimal
    std::uint16_t crc = 0;
    QString format = QStringLiteral("hex"); // as the file was given: hex, elf, srec, bin
};

// Lower-case hexadecimal SHA-256 of `size` bytes at `data`.
QString Sha256Hex(const char *data, std::size_t size);
