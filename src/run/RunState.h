#pragma once

#include "RunEvent.h"
#include "RunTimings.h"
#include "Verification.h"

#include <chrono>
#include <cstdint>

// Inside the run library: what Arm set up, and the one place its events are raised.
// Faces use Run.h. Every raise holds the run's event lock while it checks the phase,
// tells the listener and queues, so that two threads (the worker, the watchdog) never
// both end a phase, and the listener sees the events in the order they are queued.
namespace Run {

using Clock = std::chrono::steady_clock;

// When the phase is `from`: moves it to `to`, notes that the board was heard, tells the
// listener and queues `event` (its phase set to `from`). False, and nothing done, in any
// other phase. Any thread.
bool Raise(Phase from, Phase to, Event event);
// A PROGRAM_FLASH answer's figures: in Programming, notes them and that the board was
// heard, tells the listener and queues a Programmed event when the whole percentage
// moved or this is the last batch. Progress starts no step, so with no run (Idle: no
// worker, only a direct call gets here) it is passed on as well; ignored in any other
// phase. Any thread.
bool RaiseProgress(std::uint32_t records, std::uint32_t total);
// When the phase is `in`: notes that the board was heard, raising nothing; false in any
// other phase. Any thread.
bool Heard(Phase in);
// The watchdog's end: as Raise(from, Finished, event), but only while nothing has been
// heard since `heardAt`.
bool RaiseIfQuiet(Phase from, Clock::time_point heardAt, Event event);

// When the run last acted on an answer (or sent its first command).
Clock::time_point LastHeard();

// What Arm set; written only before the worker starts, read-only while it runs.
const Timings &ArmedTimings();
Chain ArmedChain();
const CrcPlan &ArmedPlan();

// Where a READ_CRC check stands: the slice asked last (0: the whole range), how many
// times it was asked again after a CRC that differed, and the verdict on the answers so
// far. Reset by Arm and at the start of each check; the worker's alone.
struct CrcCheck
{
    unsigned asked = 0;
    unsigned confirms = 0;
    Verification sofar;
};
CrcCheck &ArmedCheck();

} // namespace Run
