#pragma once

#include "FileSnapshot.h"

#include <cstddef>

struct FirmwareContent;

// Data bytes in each data record made from another format. Measured on the simulator
// (bench/record-size): upgrade time falls with the record size while eleven records
// fit a frame, and past the size where they stop fitting fewer go in each frame.
constexpr std::size_t CONVERTED_RECORD_BYTES = 64;

// The content as the Intel HEX text the board takes: for each chunk in order an extended
// linear address record (04) wherever the upper 16 address bits change, data records of
// at most `recordBytes` (1..255) that never cross a 64 KiB boundary, and one end-of-file
// record last.
FileBytes ToIntelHex(const FirmwareContent &content, std::size_t recordBytes = CONVERTED_RECORD_BYTES);
