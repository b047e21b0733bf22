#include "SlotState.h"

SlotState::Step SlotState::PollEnded(bool answered)
{
    switch (phase_) {
    case Phase::Waiting: return answered ? Step::StartJob : Step::None;
    case Phase::Working: return Step::None; // a late answer from before the job: the job owns the board
    case Phase::Done:
        misses_ = answered ? 0 : misses_ + 1;
        if (misses_ < LEAVE_POLLS)
            return Step::None;
        phase_ = Phase::Waiting;
        misses_ = 0;
        return Step::Left;
    }
    return Step::None;
}

void SlotState::JobStarted()
{
    phase_ = Phase::Working;
    misses_ = 0;
}

void SlotState::JobEnded()
{
    phase_ = Phase::Done;
    misses_ = 0;
}
