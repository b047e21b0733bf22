#include "Session.h"

namespace Run {

Session::Session(Link &link, Threading threading)
    : link_(link)
    , threading_(threading)
{}

std::unique_lock<std::mutex> Session::Hold()
{
    if (threading_ == Threading::Shared)
        return std::unique_lock<std::mutex>(raising_);
    return std::unique_lock<std::mutex>(raising_, std::defer_lock);
}

void Session::Tell(const Event &event, bool queued)
{
    tellingOfNote_ = queued;
    if (listener_)
        listener_->OnEvent(*this, event);
    if (queued && threading_ == Threading::Shared)
        queue_.Push(event);
}

void Session::Listen(SessionListener *listener)
{
    const auto lock = Hold();
    listener_ = listener;
}

void Session::Arm(const Timings &timings, Chain chain, const CrcPlan &plan)
{
    // Nothing armed or awaited from an earlier run on this link (one the watchdog ended
    // or a stop cut short): its retries, or its no-answer, would land in this one.
    link_.StopTxRetries();
    const auto lock = Hold();
    timings_ = timings;
    chain_ = chain;
    plan_ = plan;
    check_ = CrcCheck{};
    if (threading_ == Threading::Shared)
        queue_.Clear();
    progress_.Reset();
    heard_ = Clock::now();
    phase_ = Phase::Connecting;
}

bool Session::Connect()
{
    {
        const auto lock = Hold();
        heard_ = Clock::now();
    }
    return Send(READ_BOOT_INFO, timings_.connect);
}

void Session::Finish()
{
    const auto lock = Hold();
    if (phase_ != Phase::Idle)
        phase_ = Phase::Finished;
}

void Session::Release()
{
    const auto lock = Hold();
    phase_ = Phase::Idle;
}

// A one-thread session never touches its queue, nor the queue's lock.
std::optional<Event> Session::TakeEvent()
{
    if (threading_ == Threading::OneThread)
        return std::nullopt;
    return queue_.Take();
}

std::optional<Event> Session::WaitEvent(std::chrono::milliseconds timeout)
{
    if (threading_ == Threading::OneThread)
        return std::nullopt;
    return queue_.Wait(timeout);
}

bool Session::Raise(Phase from, Phase to, Event event)
{
    const auto lock = Hold();
    if (phase_ != from)
        return false;
    phase_ = to;
    heard_ = Clock::now();
    event.phase = from;
    Tell(event, true);
    return true;
}

bool Session::Heard(Phase in)
{
    const auto lock = Hold();
    if (phase_ != in)
        return false;
    heard_ = Clock::now();
    return true;
}

bool Session::RaiseProgress(std::uint32_t records, std::uint32_t total)
{
    const auto lock = Hold();
    const Phase now = phase_;
    // Progress starts no step, so with no run (Idle: no link at work, only a direct
    // call gets here) it is passed on as well.
    if (now != Phase::Programming && now != Phase::Idle)
        return false;
    heard_ = Clock::now();
    Event event(Step::Programmed{records, total});
    event.phase = now;
    Tell(event, progress_.Note({records, total}));
    return true;
}

bool Session::RaiseIfQuiet(Phase from, Clock::time_point heardAt, Event event)
{
    const auto lock = Hold();
    if (phase_ != from || heard_ != heardAt)
        return false;
    phase_ = Phase::Finished;
    event.phase = from;
    Tell(event, true);
    return true;
}

Session::Clock::time_point Session::LastHeard()
{
    const auto lock = Hold();
    return heard_;
}

} // namespace Run
