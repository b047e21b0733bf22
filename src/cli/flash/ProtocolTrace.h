#pragma once

#include "BootLoaderTypes.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

// -v on standard error: "sent READ_BOOT_INFO", "answer to READ_BOOT_INFO after 1.2 ms"
// (from the command's latest send); -vv also each datagram in hexadecimal. Called by the
// transport on the worker thread for each datagram (CEthernet::TapDatagrams); one line
// is one write, so it never splits another thread's line.
class ProtocolTrace
{
public:
    // `board`: named on each line where many boards share the stream ("ADDRESS:PORT").
    ProtocolTrace(int level, std::FILE *out, std::string board = std::string())
        : level_(level)
        , out_(out)
        , prefix_(board.empty() ? "ostrelin-cli: " : "ostrelin-cli: " + board + ": ")
    {}
    void operator()(bool sent, const BYTE *bytes, std::size_t length);

private:
    using Clock = std::chrono::steady_clock;
    int level_;
    std::FILE *out_;
    std::string prefix_;
    int command_ = -1;
    Clock::time_point sentAt_{};
};
