#pragma once

#include "FlashLayout.h"

#include <cstddef>

class CHexManager;

// Records per PROGRAM_FLASH frame, at most.
constexpr std::size_t RECORDS_PER_FRAME = 11;

// The PROGRAM_FLASH batching rule, for the engine and for every link that sends the
// same frames: appends the next records of `hex` to staging[0 .. payloadLen), whole
// records only, at most RECORDS_PER_FRAME, as many as the staging buffer (payload and
// CRC, `stagingCap`) and the stuffed frame (`frameCap`) can hold, and never past a record
// that would make a frame starting with data change the address base (a resent frame is
// applied again by the board). `base` is what the board holds after the frames built so
// far (a fresh AddressBase on an erased board) and is moved past this batch. Returns the
// new payload length, or 0 when no record is left (programming is complete).
std::size_t AppendProgramBatch(CHexManager &hex, AddressBase &base, char *staging, std::size_t stagingCap,
                               std::size_t payloadLen, std::size_t frameCap);
