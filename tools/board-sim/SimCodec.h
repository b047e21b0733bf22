#pragma once

#include "Crc.h"
#include "FrameCodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The frame format of FrameCodec for the simulator's hot path: the table CRC (TableCrc,
// the same value as CalculateCrc) and reused buffers instead of fresh vectors. The bytes
// and the verdicts are FrameCodec's own; tst_boardsim holds the two against each other.

// DecodeFrame's strict rules: `out` must have room for `len` bytes; on success it holds
// the payload (CRC removed), `outLen` bytes of it. False for every frame DecodeFrame
// refuses, `outLen` then 0.
bool DecodeFrameInto(const std::uint8_t *frame, std::size_t len, std::uint8_t *out, std::size_t &outLen);

// The frame EncodeFrame would build for payload[0 .. len), into `out` (its capacity kept
// from one frame to the next).
void EncodeFrameInto(const std::uint8_t *payload, std::size_t len, FrameCrc crc, std::vector<std::uint8_t> &out);
