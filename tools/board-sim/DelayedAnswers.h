#pragma once

#include "UdpEndpoint.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

class SimBoard;

// The simulator's time: nanoseconds for the answers' due times, milliseconds since the
// sockets were bound for the transcripts' t=.
class SimClock
{
public:
    void Start() { start_ = std::chrono::steady_clock::now(); }
    std::int64_t NowNs() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    }
    std::int64_t ElapsedMs() const { return NowNs() / 1000000; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// An answer that waits out an erase or --delay-ms before it leaves its board.
struct DelayedAnswer
{
    SimBoard *board = nullptr;
    std::vector<std::uint8_t> frame;
    int copies = 1;
    bool junk = false;
    bool strayDle = false;
    PeerAddress to;
};

// The answers not yet due, in order of their due times; answers due at the same time
// leave in the order they were made, as their requests came.
class DelayedAnswers
{
public:
    void Add(std::int64_t dueNs, DelayedAnswer answer) { answers_.emplace(dueNs, std::move(answer)); }

    bool Empty() const { return answers_.empty(); }
    // Due time of the first answer; only when not Empty().
    std::int64_t NextDueNs() const { return answers_.begin()->first; }

    // Sends every answer due at `nowNs` or before, through its board.
    void SendDue(std::int64_t nowNs);

private:
    std::multimap<std::int64_t, DelayedAnswer> answers_;
};
