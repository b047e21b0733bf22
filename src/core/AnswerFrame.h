#pragma once

#include <cstddef>
#include <cstdint>

// The reading of the board's answers, one for every part of the host that hears them
// (an upgrade's engine, the scan, the station's poll): what one takes, all take.

// The receiving side's byte rules. Feeds bytes into the frame being assembled in
// body[0 .. bodyLen), which has room for RX_BUFFER_SIZE bytes; `escape` carries an
// unescaped DLE from one call to the next. A SOH starts the frame anew, so bytes before
// it do not count. Stops at the first EOT that closes a frame whose CRC matches and
// returns true: body then holds the payload and its two CRC bytes, and the bytes after
// that EOT are not looked at.
bool FeedFrameBytes(const unsigned char *bytes, std::size_t len, char *body, std::uint16_t &bodyLen, bool &escape);

// One datagram as an answer: its first RX_DATAGRAM_BYTES bytes, fed to a decoder that
// holds nothing of earlier datagrams (each answer is one datagram of its own). True
// when they hold a frame whose CRC matches, its body then in body[0 .. bodyLen) as
// FeedFrameBytes leaves it.
bool DecodeAnswer(const unsigned char *datagram, std::size_t len, char *body, std::uint16_t &bodyLen);

// The CRC a decoded READ_CRC answer reports in its payload bytes 1 and 2 (low byte
// first). False for another command's answer and for one that carries none.
bool ReportedCrcOf(const char *body, std::uint16_t bodyLen, std::uint16_t &crc);

// The version a decoded READ_BOOT_INFO answer carries in its payload bytes 3 and 4.
// False for another command's answer and for one too short to carry it.
bool BootInfoVersion(const char *body, std::uint16_t bodyLen, unsigned char &major, unsigned char &minor);
