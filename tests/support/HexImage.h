#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

// An Intel HEX file as the host sees it: its records in binary form, in file order
// (the bytes the host puts into PROGRAM_FLASH), and the bytes that its data records
// place into the board's image, by device address (0x9D......), with the host's rule:
// 02/04 set the base (each clearing the other), other non-data types clear it, and a
// data record's bytes count where they lie inside the image.
struct HexImage
{
    std::vector<std::vector<unsigned char>> records;
    std::map<std::uint32_t, std::uint8_t> bytes;
};

// Reads `path` strictly: every non-empty line must be a record with a matching byte
// count and checksum. False with a reason in `error` otherwise.
bool ReadHexImage(const QString &path, HexImage &image, QString *error = nullptr);

// The same reading, from HEX text already in memory.
bool ParseHexImage(const QByteArray &text, HexImage &image, QString *error = nullptr);
