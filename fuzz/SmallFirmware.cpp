/*
 * Builds what the session fuzzers share: a fixed Intel HEX text of 60 data records, loaded into
 * the caller's CHexManager and turned into frames, plus answer frames and raw datagrams drawn from
 * the fuzz input. The `at` cursor is shared by both input readers, so successive calls take
 * successive input bytes, and zeros once the input runs out.
 */
#include "SmallFirmware.h"

#include "FrameCodec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void Require(bool ok, const char *fuzzer, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s: rule broken: %s\n", fuzzer, what);
        std::abort();
    }
}

std::shared_ptr<const Loop::FirmwareFrames> SmallFirmware(CHexManager &hex, const char *fuzzer)
{
    // The type 04 record sets the upper 16 address bits, 0x1D00, for every data record after it.
    std::string text = ":020000041D00DD\n";
    for (int r = 0; r < 60; ++r) {
        // The checksum sum starts with the byte count and both address bytes; for r = 17 the
        // address 0x0110 adds 0x01 and 0x10.
        unsigned sum = 0x10 + ((r * 16) >> 8) + ((r * 16) & 0xFF);
        char line[64];
        std::snprintf(line, sizeof line, ":10%04X00", r * 16);
        std::string rec = line;
        for (int b = 0; b < 16; ++b) {
            const unsigned v = (r * 37 + b * 11) & 0xFF;
            std::snprintf(line, sizeof line, "%02X", v);
            rec += line;
            sum += v;
        }
        // The two's complement makes all of the record's bytes sum to 0 modulo 256.
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += rec + line;
    }
    text += ":00000001FF\n";
    FileBytes bytes;
    bytes.Data = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.Data.get(), text.data(), text.size());
    bytes.Size = text.size();
    Require(hex.LoadHexSnapshot(std::move(bytes), "fuzz.hex"), fuzzer, "the fuzzer's own file is refused");
    auto frames = Loop::FirmwareFrames::Build(hex);
    Require(frames && frames->Count() > 2, fuzzer, "the fuzzer's own file gives too few frames");
    return frames;
}

std::vector<unsigned char> ValidAnswer(BYTE command, const std::uint8_t *data, std::size_t size, std::size_t &at)
{
    const auto next = [&] { return at < size ? data[at++] : std::uint8_t(0); };
    std::vector<unsigned char> payload{command};
    if (command == READ_BOOT_INFO)
        payload.insert(payload.end(), {next(), next(), next(), next()});
    if (command == READ_CRC)
        payload.insert(payload.end(), {next(), next()});
    return EncodeFrame(payload);
}

std::vector<unsigned char> ArbitraryDatagram(std::uint8_t op, const std::uint8_t *data, std::size_t size,
                                             std::size_t &at)
{
    const auto next = [&] { return at < size ? data[at++] : std::uint8_t(0); };
    std::size_t length = next();
    // A length byte of 5 with bit 0x40 gives 205 bytes.
    if (op & 0x40)
        length += 200;
    std::vector<unsigned char> bytes(length);
    for (auto &b : bytes)
        b = next();
    return bytes;
}
