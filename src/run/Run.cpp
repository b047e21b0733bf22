/*
 * Forwards each call of the one-board run API to the engine's session from EngineSession(), which
 * holds the phase, event queue, progress figures and watchdog clock, so these functions keep no
 * state of their own.
 */
#include "Run.h"

#include "Engine.h"
#include "RunCallbacks.h"
#include "Session.h"
#include "Watchdog.h"

namespace Run {

void Arm(const Timings &timings, Chain chain, const CrcPlan &plan)
{
    // The callbacks go into the engine before the session is armed, so the worker's first event
    // already reaches this session.
    RegisterCallbacks();
    EngineSession().Arm(timings, chain, plan);
}

bool Connect()
{
    return EngineSession().Connect();
}

void Finish()
{
    EngineSession().Finish();
}

void Release()
{
    EngineSession().Release();
}

Phase CurrentPhase()
{
    return EngineSession().CurrentPhase();
}

std::optional<Event> TakeEvent()
{
    return EngineSession().TakeEvent();
}

std::optional<Event> WaitEvent(std::chrono::milliseconds timeout)
{
    return EngineSession().WaitEvent(timeout);
}

Progress LatestProgress()
{
    return EngineSession().LatestProgress();
}

bool Watch(std::chrono::steady_clock::time_point now)
{
    return EngineSession().Watch(now);
}

} // namespace Run
