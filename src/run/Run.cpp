#include "Run.h"

#include "Engine.h"
#include "EventQueue.h"
#include "Progress.h"
#include "RunCallbacks.h"
#include "RunState.h"

#include <atomic>
#include <mutex>

namespace Run {

namespace {

// Held while an event is raised (phase check, listener, queue) and while the run is
// set up or ended; never while the engine is called, since the callbacks call it.
std::mutex raising;
std::atomic<Phase> phase{Phase::Idle};
std::atomic<Listener> listener{nullptr};
EventQueue queue;
Clock::time_point heard = Clock::now(); // under `raising`

// Set by Arm before the worker starts, only read while it runs.
Timings timings;
Chain chain = Chain::UpgradeVerified;
CrcPlan plan;
// Reset by Arm; then the worker's alone.
CrcCheck check;

// Under `raising`.
void Tell(const Event &event, bool queued)
{
    if (const Listener face = listener.load())
        face(event);
    if (queued)
        queue.Push(event);
}

} // namespace

void Listen(Listener face)
{
    listener = face;
}

void Arm(const Timings &t, Chain c, const CrcPlan &p)
{
    RegisterCallbacks();
    // Nothing armed or awaited from an earlier run on this engine (one the watchdog ended
    // or a stop cut short): its retries, or its no-answer, would land in this one.
    bl.StopTxRetries();
    bl.NoResponseFromDevice = false;
    std::lock_guard<std::mutex> lock(raising);
    timings = t;
    chain = c;
    plan = p;
    check = CrcCheck{};
    queue.Clear();
    ResetProgress();
    heard = Clock::now();
    phase = Phase::Connecting;
}

bool Connect()
{
    {
        std::lock_guard<std::mutex> lock(raising);
        heard = Clock::now();
    }
    return bl.SendCommand(READ_BOOT_INFO, timings.connect.tries, timings.connect.delayMs);
}

void Finish()
{
    std::lock_guard<std::mutex> lock(raising);
    if (phase != Phase::Idle)
        phase = Phase::Finished;
}

void Release()
{
    std::lock_guard<std::mutex> lock(raising);
    phase = Phase::Idle;
}

Phase CurrentPhase()
{
    return phase;
}

std::optional<Event> TakeEvent()
{
    return queue.Take();
}

std::optional<Event> WaitEvent(std::chrono::milliseconds timeout)
{
    return queue.Wait(timeout);
}

bool Raise(Phase from, Phase to, Event event)
{
    std::lock_guard<std::mutex> lock(raising);
    if (phase != from)
        return false;
    phase = to;
    heard = Clock::now();
    event.phase = from;
    Tell(event, true);
    return true;
}

bool Heard(Phase in)
{
    std::lock_guard<std::mutex> lock(raising);
    if (phase != in)
        return false;
    heard = Clock::now();
    return true;
}

bool RaiseProgress(std::uint32_t records, std::uint32_t total)
{
    std::lock_guard<std::mutex> lock(raising);
    const Phase now = phase;
    if (now != Phase::Programming && now != Phase::Idle)
        return false;
    heard = Clock::now();
    Event event(Step::Programmed{records, total});
    event.phase = now;
    Tell(event, NoteProgress({records, total}));
    return true;
}

bool RaiseIfQuiet(Phase from, Clock::time_point heardAt, Event event)
{
    std::lock_guard<std::mutex> lock(raising);
    if (phase != from || heard != heardAt)
        return false;
    phase = Phase::Finished;
    event.phase = from;
    Tell(event, true);
    return true;
}

Clock::time_point LastHeard()
{
    std::lock_guard<std::mutex> lock(raising);
    return heard;
}

const Timings &ArmedTimings()
{
    return timings;
}

Chain ArmedChain()
{
    return chain;
}

const CrcPlan &ArmedPlan()
{
    return plan;
}

CrcCheck &ArmedCheck()
{
    return check;
}

} // namespace Run
