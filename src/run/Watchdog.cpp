/*
 * Ends a session's run when it has gone quiet too long, as the unanswered failure of its phase.
 * TimingOf picks the command timing a phase waits on, SilenceLimit turns it into the longest
 * silence allowed, and Session::Watch compares the time since the board was last heard against
 * that limit.
 */
#include "Watchdog.h"

#include "Session.h"

#include <algorithm>

namespace Run {

namespace {

constexpr std::chrono::milliseconds MARGIN{5000};

// Silence in a phase means that its command went unanswered; a comparison that went
// quiet is READ_CRC's.
Outcome UnansweredIn(Phase phase)
{
    switch (phase) {
    case Phase::Connecting: return Outcome::NoBootInfo;
    case Phase::Erasing: return Outcome::EraseUnanswered;
    case Phase::Programming: return Outcome::ProgramUnanswered;
    default: return Outcome::CrcUnanswered;
    }
}

} // namespace

const CommandTiming *TimingOf(Phase phase, const Timings &timings)
{
    switch (phase) {
    case Phase::Connecting: return &timings.connect;
    case Phase::Erasing: return &timings.erase;
    case Phase::Programming: return &timings.program;
    case Phase::Comparing:
    case Phase::Verifying: return &timings.crc;
    case Phase::Idle:
    case Phase::Finished: break;
    }
    return nullptr;
}

std::chrono::milliseconds SilenceLimit(Phase phase, const Timings &timings)
{
    const CommandTiming *timing = TimingOf(phase, timings);
    if (!timing)
        return std::chrono::milliseconds(0);
    // For example, 3 tries at 1000 ms give 3000 ms, plus the 5000 ms margin, 8000 ms.
    return std::chrono::milliseconds(long(timing->tries) * timing->delayMs) + MARGIN;
}

bool Session::Watch(std::chrono::steady_clock::time_point now)
{
    const Phase phase = CurrentPhase();
    if (!TimingOf(phase, ArmedTimings()))
        return false;
    const Clock::time_point heard = LastHeard();
    const auto silence = now - heard;
    // A silence exactly at the limit is not yet quiet.
    if (silence <= SilenceLimit(phase, ArmedTimings()))
        return false;
    Step::Ended ended;
    ended.outcome = UnansweredIn(phase);
    ended.stuckSeconds = std::max(1, int(std::chrono::duration_cast<std::chrono::seconds>(silence).count()));
    // Handing over the heard time read above means any answer noted since then wins, and the run
    // goes on.
    return RaiseIfQuiet(phase, heard, ended);
}

} // namespace Run
