#pragma once

#include <cstddef>
#include <string>

struct FirmwareContent;

// Reads Motorola S-records: S1/S2/S3 data at their 16/24/32-bit addresses, an S0 header
// (kept as text), S5/S6 record counts (which must match the data records before them)
// and an S7/S8/S9 end (which may be missing), after which no record may follow. Every checksum is verified.
// Blank lines are allowed; lines end with LF, CRs before it are dropped. Empty when good,
// otherwise the reason, starting with `name` and the line ("NAME:LINE: ...", with the
// column of a bad character) as the Intel HEX reader gives it.
std::string ReadSRecords(const char *text, std::size_t size, const std::string &name, FirmwareContent &content);
