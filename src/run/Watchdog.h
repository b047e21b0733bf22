#pragma once

#include "RunEvent.h"
#include "RunTimings.h"

#include <chrono>

namespace Run {

// The command a phase waits on, with its tries and delay; null for Idle and Finished.
const CommandTiming *TimingOf(Phase phase, const Timings &timings);

// The longest a phase can go without an event while the engine works: its command's
// tries x delay, plus a margin for a loaded machine. Zero for Idle and Finished.
std::chrono::milliseconds SilenceLimit(Phase phase, const Timings &timings);

// The engine session's watchdog (Session::Watch): ends its run when it went quiet, as
// when retries were stopped by a stray answer while the frame's own answer was lost.
// Main thread, between events.
bool Watch(std::chrono::steady_clock::time_point now);

} // namespace Run
