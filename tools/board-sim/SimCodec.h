#pragma once

#include "FrameCodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The frame format of FrameCodec for the simulator's hot path: a CRC table of 256
// entries (one lookup per byte where the engine's nibble table takes two) and reused
// buffers instead of fresh vectors. The bytes and the verdicts are FrameCodec's own;
// tst_boardsim holds the two against each other.

// CRC-16/XMODEM of `len` bytes, the same value as CalculateCrc.
std::uint16_t TableCrc(const std::uint8_t *data, std::size_t len);

// DecodeFrame's strict rules: `out` must have room for `len` bytes; on success it holds
// the payload (CRC removed), `outLen` bytes of it. False for every frame DecodeFrame
// refuses, `outLen` then 0.
bool DecodeFrameInto(const std::uint8_t *frame, std::size_t len, std::uint8_t *out, std::size_t &outLen);

// The frame EncodeFrame would build for payload[0 .. len), into `out` (its capacity kept
// from one frame to the next).
void EncodeFrameInto(const std::uint8_t *payload, std::size_t len, FrameCrc crc, std::vector<std::uint8_t> &out);
