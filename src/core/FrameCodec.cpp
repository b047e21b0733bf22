/*
 * Builds and checks bootloader frames. A payload gets its CRC-16 appended, low byte first. The
 * payload and CRC are byte-stuffed, with a DLE before each byte NeedsEscape names, and wrapped in
 * SOH and EOT. The fixed-buffer EncodeFrame stages the CRC in the caller's buffer and stuffs into
 * a second one, while the vector form does the same in vectors and can carry a complemented CRC.
 * The length helpers predict the stuffed size without writing anything, so a caller can grow a
 * payload until its frame would overflow. DecodeFrame undoes the stuffing and checks the CRC.
 */
#include "FrameCodec.h"

#include "BootLoaderTypes.h"
#include "Crc.h"

namespace {
// Writes SOH, the stuffed body and EOT to out; returns the frame's length, or 0 when it
// would not fit in `cap` bytes (out may then hold part of it, never more than cap).
std::size_t StuffBody(const char *body, std::size_t len, char *out, std::size_t cap)
{
    // A frame needs at least SOH and EOT, so with less room nothing is written.
    if (cap < 2)
        return 0;
    std::size_t n = 0;
    out[n++] = static_cast<char>(SOH);
    for (std::size_t i = 0; i < len; ++i) {
        const bool escaped = NeedsEscape(static_cast<unsigned char>(body[i]));
        // Room for this byte, its DLE and the closing EOT.
        if (n + (escaped ? 2 : 1) + 1 > cap)
            return 0;
        if (escaped)
            out[n++] = static_cast<char>(DLE);
        out[n++] = body[i];
    }
    // Each byte's check kept one byte free for EOT, so this write stays within cap.
    out[n++] = static_cast<char>(EOT);
    return n;
}

std::size_t StuffedCrcLength(std::uint16_t crc)
{
    // Each CRC byte takes one stuffed byte, or two when it needs a DLE: 2 to 4 bytes in all.
    return (NeedsEscape(crc & 0xFF) ? 2 : 1) + (NeedsEscape(crc >> 8) ? 2 : 1);
}
} // namespace

std::size_t StuffedLength(const char *bytes, std::size_t len)
{
    std::size_t n = len;
    for (std::size_t i = 0; i < len; ++i)
        n += NeedsEscape(static_cast<unsigned char>(bytes[i]));
    return n;
}

std::size_t EncodedFrameLength(const char *payload, std::size_t len)
{
    const std::uint16_t crc = TableCrc(payload, len);
    // The 2 is for SOH and EOT.
    return 2 + StuffedLength(payload, len) + StuffedCrcLength(crc);
}

bool FrameFits(const char *payload, std::size_t len, std::size_t stuffedLen, std::size_t cap)
{
    constexpr std::size_t delimiters = 2;
    // Four is the most the stuffed CRC can take, so a frame that fits even then fits without its
    // CRC being computed.
    if (delimiters + stuffedLen + 4 <= cap)
        return true;
    // Two is the least, so if even that overflows the frame cannot fit. Example: with cap 20 and
    // stuffedLen 15, 21 > 20 but 19 ≤ 20, so the CRC decides: the frame fits when at most one CRC
    // byte needs escaping.
    if (delimiters + stuffedLen + 2 > cap)
        return false;
    const std::uint16_t crc = TableCrc(payload, len);
    return delimiters + stuffedLen + StuffedCrcLength(crc) <= cap;
}

bool EncodeFrame(char *staging, std::size_t payloadLen, std::size_t stagingCap, char *out, std::size_t outCap,
                 std::uint16_t &outLen)
{
    outLen = 0;
    // The outLen cap keeps StuffBody's result, which never exceeds outCap, within the 16-bit
    // outLen.
    if (payloadLen + 2 > stagingCap || outCap > 0xFFFF)
        return false;
    const std::uint16_t crc = TableCrc(staging, payloadLen);
    staging[payloadLen] = static_cast<char>(crc & 0xFF);
    staging[payloadLen + 1] = static_cast<char>(crc >> 8);
    // StuffBody gives 0 on overflow, so outLen 0 and false both mean no usable frame.
    outLen = static_cast<std::uint16_t>(StuffBody(staging, payloadLen + 2, out, outCap));
    return outLen != 0;
}

std::vector<unsigned char> EncodeFrame(const std::vector<unsigned char> &payload, FrameCrc which)
{
    std::vector<char> body(payload.begin(), payload.end());
    std::uint16_t crc = CalculateCrc(body.data(), static_cast<std::uint32_t>(body.size()));
    // The complement differs from the CRC in every bit, so the receiver's check always fails.
    if (which == FrameCrc::Wrong)
        crc = static_cast<std::uint16_t>(~crc);
    body.push_back(static_cast<char>(crc & 0xFF));
    body.push_back(static_cast<char>(crc >> 8));
    // The worst case is every byte escaped plus SOH and EOT, so StuffBody never runs out of room
    // here.
    std::vector<char> out(2 + 2 * body.size());
    const std::size_t n = StuffBody(body.data(), body.size(), out.data(), out.size());
    return std::vector<unsigned char>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

bool DecodeFrame(const unsigned char *frame, std::size_t len, std::vector<unsigned char> &payload)
{
    payload.clear();
    if (len < 2 || frame[0] != SOH || frame[len - 1] != EOT)
        return false;

    std::vector<unsigned char> body;
    body.reserve(len);
    bool escape = false;
    for (std::size_t i = 1; i + 1 < len; ++i) {
        const unsigned char b = frame[i];
        if (escape) {
            body.push_back(b);
            escape = false;
        } else if (b == DLE) {
            escape = true;
        } else if (b == SOH || b == EOT) {
            return false;
        } else {
            body.push_back(b);
        }
    }
    // A DLE just before the final EOT would escape it: the frame is not closed.
    if (escape || body.size() < 3)
        return false;

    const std::size_t n = body.size() - 2;
    // The low byte comes first, as the encoders append it.
    const std::uint16_t received = static_cast<std::uint16_t>(body[n] | (body[n + 1] << 8));
    if (received != CalculateCrc(reinterpret_cast<const char *>(body.data()), static_cast<std::uint32_t>(n)))
        return false;
    body.resize(n);
    payload = std::move(body);
    return true;
}
