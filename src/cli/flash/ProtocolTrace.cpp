/*
 * Turns each datagram the transport taps into one trace line. A sent frame's first payload byte is
 * kept as the current command, with its send time. An answer is named against that command, with
 * the milliseconds since that send. At level 2 and above a second line carries the raw bytes in
 * hexadecimal, and both lines go out in a single fputs.
 */
#include "ProtocolTrace.h"

#include "CommandName.h"
#include "FrameCodec.h"

#include <string>
#include <vector>

namespace {

std::string Hex(const BYTE *bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // Bytes are separated by single spaces with none before the first, so {0x1f, 0xa0} gives
        // "1f a0".
        text += i ? " " : "";
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

std::string Name(int command)
{
    const char *name = KnownCommandName(command);
    return name ? name : "command " + std::to_string(command);
}

} // namespace

void ProtocolTrace::operator()(bool sent, const BYTE *bytes, std::size_t length)
{
    std::vector<unsigned char> payload;
    const bool frame = DecodeFrame(bytes, length, payload);
    std::string line = prefix_;
    const Clock::time_point now = Clock::now();
    if (sent) {
        // -1 marks a sent datagram that is no frame; no answer's first byte, 0 to 255, can match
        // it.
        command_ = frame ? payload.front() : -1;
        sentAt_ = now;
        line += "sent " + (frame ? Name(command_) : "a datagram that is no frame");
    } else {
        const double ms = std::chrono::duration<double, std::milli>(now - sentAt_).count();
        char after[32];
        std::snprintf(after, sizeof after, " after %.1f ms", ms);
        line += !frame                     ? "an answer that is no frame (" + std::to_string(length) + " bytes)"
                : payload.front() == command_ ? "answer to " + Name(command_) + after
                                             : "answer " + Name(payload.front()) + " to " + Name(command_) + after;
    }
    line += '\n';
    if (level_ >= 2)
        line += prefix_ + (sent ? "> " : "< ") + Hex(bytes, length) + '\n';
    std::fputs(line.c_str(), out_);
}
