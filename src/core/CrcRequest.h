#pragma once

#include "BootLoaderTypes.h"

#include <cstddef>

// READ_CRC's data: start, length and CRC, little-endian, 10 bytes written to
// payload[at ..]; the new length.
std::size_t AppendCrcRequest(char *payload, std::size_t at, UINT start, UINT length, USHORT crc);
