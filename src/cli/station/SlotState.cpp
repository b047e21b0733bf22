/*
 * Holds the presence timings and a slot's phase. Heard and Check say what the station must do
 * next, and JobStarted and JobEnded move the phase.
 */
#include "SlotState.h"

#include <algorithm>

qint64 PresenceRule::GoneAfterMs() const
{
    return std::max(qint64(GONE_POLLS) * pollMs, GONE_MIN_MS);
}

int PresenceRule::WatchMs() const
{
    // With pollMs 500, a board is gone after max(1500, 1500) = 1500 ms and is watched every
    // 1500/30 = 50 ms.
    return int(std::clamp<qint64>(GoneAfterMs() / WATCH_ASKS, WATCH_MIN_MS, std::max(pollMs, WATCH_MIN_MS)));
}

SlotState::Step SlotState::Heard(qint64 nowMs)
{
    switch (phase_) {
    case Phase::Waiting: return Step::StartJob;
    case Phase::Working: return Step::None; // the job owns the board
    case Phase::Done: lastHeardMs_ = std::max(lastHeardMs_, nowMs); return Step::None;
    }
    return Step::None;
}

SlotState::Step SlotState::Check(qint64 nowMs)
{
    if (phase_ != Phase::Done || nowMs - lastHeardMs_ < goneAfterMs_)
        return Step::None;
    phase_ = Phase::Waiting;
    return Step::Left;
}

void SlotState::JobStarted()
{
    phase_ = Phase::Working;
}

void SlotState::JobEnded(qint64 nowMs)
{
    phase_ = Phase::Done;
    lastHeardMs_ = nowMs;
}
