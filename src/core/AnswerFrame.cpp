/*
 * Decodes the board's framed answers. FeedFrameBytes undoes DLE escaping, restarts the body at
 * each unescaped SOH, and at an unescaped EOT checks the body's last two bytes (low byte first)
 * against CalculateCrc of the bytes before them. DecodeAnswer runs it over one datagram from a
 * fresh state. ReportedCrcOf and BootInfoVersion then read fields from a body decoded this way,
 * which still ends in its two CRC bytes.
 */
#include "AnswerFrame.h"

#include "BootLoaderTypes.h"
#include "Crc.h"

namespace {
// Payload bytes a READ_BOOT_INFO answer needs: the version is in bytes 3 and 4.
constexpr std::uint16_t BOOT_INFO_PAYLOAD = 5;
constexpr std::uint16_t CRC_BYTES = 2;
} // namespace

bool FeedFrameBytes(const unsigned char *bytes, std::size_t len, char *body, std::uint16_t &bodyLen, bool &escape)
{
    const auto append = [&](unsigned char b) {
        body[bodyLen] = static_cast<char>(b);
        bodyLen += 1;
    };

    for (std::size_t i = 0; i < len; ++i) {
        const unsigned char b = bytes[i];
        // Drop an overlong partial frame; every append then stays inside the body.
        if (bodyLen > RX_BUFFER_SIZE - 3)
            bodyLen = 0;

        switch (b) {
        case SOH:
            // An escaped SOH is data; an unescaped one throws away everything gathered so far.
            if (escape) {
                append(b);
                escape = false;
            } else {
                bodyLen = 0;
            }
            break;
        case EOT:
            if (escape) {
                append(b);
                escape = false;
            } else if (bodyLen > CRC_BYTES) {
                // The frame CRC sits low byte first: a body ending 0x34 0x12 gives 0x1234.
                const auto received =
                    static_cast<std::uint16_t>(static_cast<unsigned char>(body[bodyLen - 2])
                                               | (static_cast<unsigned char>(body[bodyLen - 1]) << 8));
                if (received == CalculateCrc(body, bodyLen - CRC_BYTES))
                    return true;
            }
            break;
        case DLE:
            if (escape) {
                append(DLE);
                escape = false;
            } else {
                // A DLE makes the next byte literal; a DLE followed by an ordinary byte just
                // appends that byte, as if no DLE were there.
                escape = true;
            }
            break;
        default:
            append(b);
            escape = false;
            break;
        }
    }
    return false;
}

bool DecodeAnswer(const unsigned char *datagram, std::size_t len, char *body, std::uint16_t &bodyLen)
{
    bool escape = false;
    bodyLen = 0;
    // A datagram longer than RX_DATAGRAM_BYTES is cut: of 300 bytes, only the first 245 are
    // decoded.
    return FeedFrameBytes(datagram, len < RX_DATAGRAM_BYTES ? len : RX_DATAGRAM_BYTES, body, bodyLen, escape);
}

bool ReportedCrcOf(const char *body, std::uint16_t bodyLen, std::uint16_t &crc)
{
    // The body holds the answer's payload followed by the frame's own two CRC bytes.
    if (bodyLen < 3 + CRC_BYTES || static_cast<unsigned char>(body[0]) != READ_CRC)
        return false;
    crc = static_cast<std::uint16_t>(static_cast<unsigned char>(body[1]) | (static_cast<unsigned char>(body[2]) << 8));
    return true;
}

bool BootInfoVersion(const char *body, std::uint16_t bodyLen, unsigned char &major, unsigned char &minor)
{
    // Seven bytes at least: five payload bytes, with the version at indexes 3 and 4, then the two
    // CRC bytes.
    if (bodyLen < BOOT_INFO_PAYLOAD + CRC_BYTES || static_cast<unsigned char>(body[0]) != READ_BOOT_INFO)
        return false;
    major = static_cast<unsigned char>(body[3]);
    minor = static_cast<unsigned char>(body[4]);
    return true;
}
