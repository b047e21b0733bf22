#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bootloader framing: SOH, byte-stuffed (payload + CRC-16 low byte, high byte), EOT.
// Pure byte functions, no I/O, no shared state.

// True for the bytes that must be preceded by DLE inside a frame body.
constexpr bool NeedsEscape(unsigned char b)
{
    return b == 0x01 || b == 0x04 || b == 0x10;
}

// Number of bytes `len` bytes take once stuffed (each byte, plus a DLE before those
// that need one).
std::size_t StuffedLength(const char *bytes, std::size_t len);

// Length of the stuffed frame for `len` payload bytes, exactly as EncodeFrame would write it.
std::size_t EncodedFrameLength(const char *payload, std::size_t len);

// True when the frame of payload[0 .. len) fits in `cap` bytes, given the payload's
// stuffed length (StuffedLength, kept by a caller that adds to the payload piece by
// piece). The CRC adds two to four stuffed bytes, so it is computed only for a payload
// within those two bytes of the limit.
bool FrameFits(const char *payload, std::size_t len, std::size_t stuffedLen, std::size_t cap);

// Appends the CRC of staging[0 .. payloadLen) to staging, then writes the stuffed frame
// to out. Refuses (returns false, outLen 0) when the CRC does not fit in the staging
// buffer or the frame does not fit in out: nothing is written past either buffer.
bool EncodeFrame(char *staging, std::size_t payloadLen, std::size_t stagingCap, char *out, std::size_t outCap,
                 std::uint16_t &outLen);

// Which CRC a frame carries: the payload's own, or its complement, for a peer that
// plays a corrupted frame (it never matches the payload).
enum class FrameCrc { Correct, Wrong };

// Convenience form for peers and tests without fixed buffers.
std::vector<unsigned char> EncodeFrame(const std::vector<unsigned char> &payload, FrameCrc crc = FrameCrc::Correct);

// Strict decoding of one whole frame (one datagram): it must start with SOH, end with
// an unescaped EOT, contain no unescaped SOH/EOT in between and no dangling DLE, and
// carry a payload of at least one byte whose CRC matches. The payload (CRC removed)
// is stored in `payload`.
bool DecodeFrame(const unsigned char *frame, std::size_t len, std::vector<unsigned char> &payload);
