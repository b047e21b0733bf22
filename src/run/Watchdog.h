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

// Ends a run that went quiet, as when retries were stopped by a stray answer while the
// frame's own answer was lost: when the phase has gone past its SilenceLimit since the
// board was last heard, it ends as that phase's failure (NoBootInfo, EraseUnanswered,
// ProgramUnanswered, CrcUnanswered) with stuckSeconds set; the listener is called on
// this thread and the Ended event queued. A later answer is then ignored. Main thread,
// between events (every 100 ms, say); `now` is the caller's clock reading. True when it
// ended the run.
bool Watch(std::chrono::steady_clock::time_point now);

} // namespace Run
