#pragma once

#include <atomic>
#include <cstdint>

// How the copies of a stop signal stand to each other. Wrappers (timeout, make, CI
// runners) and a terminal's Ctrl-C send a stop to the process and to its whole group,
// so one stop often arrives twice within microseconds: every copy within
// SAME_STOP_MS of the first is that same stop. Only a signal after that forces the
// exit. Note() is async-signal-safe; one sequence per process.
class StopSequence
{
public:
    static constexpr std::int64_t SAME_STOP_MS = 2000;

    enum class Copy { First, Repeat, Forcing };

    // Classifies a stop signal received now.
    Copy Note(int signal) noexcept;
    // The first stop signal noted, or 0.
    int First() const noexcept { return first_.load(); }

private:
    std::atomic<int> first_{0};
    std::atomic<std::int64_t> firstMs_{-1}; // -1: the first copy is still being noted
};
