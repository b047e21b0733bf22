/*
 * Builds and checks the simulator's frames: SOH, the payload and a little-endian CRC-16 from
 * TableCrc, each byte escaped with DLE where NeedsEscape asks, then EOT. Decoding unescapes into
 * the caller's buffer and then checks the CRC; encoding stuffs everything into a vector it clears
 * first.
 */
#include "SimCodec.h"

#include "BootLoaderTypes.h"

namespace {

void PutStuffed(std::vector<std::uint8_t> &out, std::uint8_t b)
{
    if (NeedsEscape(b))
        out.push_back(DLE);
    out.push_back(b);
}

} // namespace

bool DecodeFrameInto(const std::uint8_t *frame, std::size_t len, std::uint8_t *out, std::size_t &outLen)
{
    outLen = 0;
    // Under two bytes there is no room for both markers; an unescaped SOH or EOT inside the frame
    // also refuses it.
    if (len < 2 || frame[0] != SOH || frame[len - 1] != EOT)
        return false;
    std::size_t n = 0;
    bool escape = false;
    for (std::size_t i = 1; i + 1 < len; ++i) {
        const std::uint8_t b = frame[i];
        if (escape) {
            out[n++] = b;
            escape = false;
        } else if (b == DLE) {
            escape = true;
        } else if (b == SOH || b == EOT) {
            return false;
        } else {
            out[n++] = b;
        }
    }
    // A DLE just before the final EOT would escape it: the frame is not closed.
    if (escape || n < 3)
        return false;
    // The last two unescaped bytes are the CRC, low byte first: with n = 5, the payload is 3 bytes
    // and out[3], out[4] hold the CRC.
    const std::size_t payload = n - 2;
    const auto received = static_cast<std::uint16_t>(out[payload] | (out[payload + 1] << 8));
    if (received != TableCrc(out, payload))
        return false;
    outLen = payload;
    return true;
}

void EncodeFrameInto(const std::uint8_t *payload, std::size_t len, FrameCrc which, std::vector<std::uint8_t> &out)
{
    std::uint16_t crc = TableCrc(payload, len);
    // Inverting every bit gives a CRC that can never match, so the receiver always refuses the
    // frame.
    if (which == FrameCrc::Wrong)
        crc = static_cast<std::uint16_t>(~crc);
    out.clear();
    out.push_back(SOH);
    for (std::size_t i = 0; i < len; ++i)
        PutStuffed(out, payload[i]);
    // The CRC bytes are stuffed too, since either may equal a marker.
    PutStuffed(out, static_cast<std::uint8_t>(crc & 0xFF));
    PutStuffed(out, static_cast<std::uint8_t>(crc >> 8));
    out.push_back(EOT);
}
