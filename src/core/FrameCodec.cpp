#include "FrameCodec.h"

#include "BootLoaderTypes.h"
#include "Crc.h"

std::size_t EncodedFrameLength(const char *payload, std::size_t len)
{
    const std::uint16_t crc = CalculateCrc(payload, static_cast<std::uint32_t>(len));
    std::size_t n = 2; // SOH, EOT
    for (std::size_t i = 0; i < len; ++i)
        n += NeedsEscape(static_cast<unsigned char>(payload[i])) ? 2 : 1;
    n += NeedsEscape(crc & 0xFF) ? 2 : 1;
    n += NeedsEscape(crc >> 8) ? 2 : 1;
    return n;
}

bool EncodeFrame(char *staging, std::size_t payloadLen, std::size_t stagingCap,
                 char *out, std::size_t outCap, std::uint16_t &outLen)
{
    outLen = 0;
    if (payloadLen + 2 > stagingCap || outCap > 0xFFFF)
        return false;
    if (EncodedFrameLength(staging, payloadLen) > outCap)
        return false;

    const std::uint16_t crc = CalculateCrc(staging, static_cast<std::uint32_t>(payloadLen));
    staging[payloadLen] = static_cast<char>(crc & 0xFF);
    staging[payloadLen + 1] = static_cast<char>(crc >> 8);
    const std::size_t bodyLen = payloadLen + 2;

    std::size_t n = 0;
    out[n++] = static_cast<char>(SOH);
    for (std::size_t i = 0; i < bodyLen; ++i) {
        if (NeedsEscape(static_cast<unsigned char>(staging[i])))
            out[n++] = static_cast<char>(DLE);
        out[n++] = staging[i];
    }
    out[n++] = static_cast<char>(EOT);
    outLen = static_cast<std::uint16_t>(n);
    return true;
}

std::vector<unsigned char> EncodeFrame(const std::vector<unsigned char> &payload)
{
    std::vector<char> staging(payload.begin(), payload.end());
    staging.resize(payload.size() + 2);
    std::vector<char> out(2 + 2 * staging.size());
    std::uint16_t outLen = 0;
    EncodeFrame(staging.data(), payload.size(), staging.size(), out.data(), out.size(), outLen);
    return std::vector<unsigned char>(out.begin(), out.begin() + outLen);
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
    const std::uint16_t received = static_cast<std::uint16_t>(body[n] | (body[n + 1] << 8));
    if (received != CalculateCrc(reinterpret_cast<const char *>(body.data()), static_cast<std::uint32_t>(n)))
        return false;
    body.resize(n);
    payload = std::move(body);
    return true;
}
