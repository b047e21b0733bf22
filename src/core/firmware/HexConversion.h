#pragma once

#include "FileSnapshot.h"

#include <cstddef>

struct FirmwareContent;

// Data bytes in each data record made from another format. Measured on the simulator
// answering 2 ms late (bench/record-size, 512 KiB): 16 bytes take 2985 frames, 64 take
// 753, 80 (eleven a frame) 617; 96 and 128 take the fewest, 593, and past them fewer
// records fit a frame (255: 687). 128 also divides 64 KiB and keeps every record on a
// 16-byte boundary of the flash.
constexpr std::size_t CONVERTED_RECORD_BYTES = 128;

// Writes one record (':', byte count, address, type, data, checksum; no line end) of
// n <= 255 data bytes at `out`, 11 + 2n characters; its end.
char *WriteHexRecord(char *out, unsigned type, unsigned offset, const unsigned char *data, std::size_t n,
                     bool lowerCase = false);

// The content as the Intel HEX text the board takes: for each chunk in order an extended
// linear address record (04) wherever the upper 16 address bits change, data records of
// at most `recordBytes` (1..255) that never cross a 64 KiB boundary, and one end-of-file
// record last.
FileBytes ToIntelHex(const FirmwareContent &content, std::size_t recordBytes = CONVERTED_RECORD_BYTES);
