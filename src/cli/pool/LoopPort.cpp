/*
 * Adapts a non-blocking BoardLink and a one-thread Run::Session to the BoardPort interface. The
 * link's callbacks go straight on to the session, and the session's events are queued in events_
 * for the run to drain through TakeEvent. events_ and next_ form a queue that is emptied whenever
 * it is drained, so the vector's room is reused.
 */
#include "LoopPort.h"

#include "CommandTimings.h"

LoopPort::LoopPort(Loop::EventLoop &loop, std::shared_ptr<const Loop::FirmwareFrames> frames)
    : link_(loop, std::move(frames), *this)
    , session_(link_, Run::Session::Threading::OneThread)
{
    // A run's events of one pass: a few; more only grow it once.
    events_.reserve(16);
    // From here on the session reports to this port's OnEvent.
    session_.Listen(this);
}

bool LoopPort::Open(const std::string &ip, unsigned port)
{
    openError_.clear();
    // Checked before the narrowing cast, which would otherwise wrap: 70000 would become 4464.
    if (port == 0 || port > 0xffff) {
        openError_ = "port " + std::to_string(port) + " is out of range";
        return false;
    }
    return link_.Open(ip, std::uint16_t(port), &openError_);
}

void LoopPort::Arm(const Run::Timings &timings, Run::Chain chain, const CrcPlan &plan)
{
    // Arming begins a new attempt, so events kept from the last one are dropped.
    events_.clear();
    next_ = 0;
    session_.Arm(timings, chain, plan);
}

bool LoopPort::Connect()
{
    return session_.Connect();
}

void LoopPort::Finish()
{
    session_.Finish();
}

void LoopPort::Close()
{
    link_.Close();
    session_.Release();
}

std::optional<Run::Event> LoopPort::TakeEvent()
{
    // All kept events were taken: the queue empties so the next batch starts at index 0.
    if (next_ >= events_.size()) {
        events_.clear();
        next_ = 0;
        return std::nullopt;
    }
    return events_[next_++];
}

std::uint32_t LoopPort::LatestRecords()
{
    return session_.LatestProgress().records;
}

void LoopPort::Tries(int *sent, int *tries)
{
    link_.GetProgress(sent, tries);
}

bool LoopPort::Watch(Clock::time_point now)
{
    return session_.Watch(now);
}

bool LoopPort::Jump()
{
    // Counts as done only when the command was accepted and the link reports the jump as sent.
    return link_.SendCommand(JMP_TO_APP, CommandTimings::JmpToApp.tries, CommandTimings::JmpToApp.delayMs)
           && link_.JumpSent();
}

LinkCounters LoopPort::Counters()
{
    LinkCounters counters;
    counters.foreign = link_.ForeignDatagrams(&counters.firstForeign);
    counters.oversize = link_.OversizeDatagrams();
    counters.sendError = link_.SendError();
    counters.shortBootInfo = link_.ShortBootInfoAnswers();
    return counters;
}

void LoopPort::OnEvent(Run::Session &session, const Run::Event &event)
{
    // A batch within the percentage of the last one kept: the run reads its figures off
    // LatestRecords at its tick, as a one-board run does, so no event is kept or handed
    // over per frame.
    if (event.kind() == Run::Event::Programmed && !session.TellingOfNote())
        return;
    // The queue was empty or fully taken, so this event starts a new batch; the pending hook is
    // called only then, so three events in one link call give one call.
    const bool first = next_ >= events_.size();
    if (first) {
        events_.clear();
        next_ = 0;
    }
    events_.push_back(event);
    if (first && pending_)
        pending_(*this);
}

void LoopPort::BootInfo(bool present, unsigned char major, unsigned char minor)
{
    session_.BootInfo(present, major, minor);
}

void LoopPort::Erased()
{
    session_.Erased();
}

void LoopPort::CrcAnswer(std::optional<USHORT> crc)
{
    session_.CrcAnswer(crc);
}

void LoopPort::Programmed(std::int32_t records, std::int32_t total)
{
    session_.Programmed(records, total);
}

void LoopPort::ProgramCompleted()
{
    session_.ProgramCompleted();
}

void LoopPort::NoAnswer(BYTE command)
{
    session_.NoAnswer(command);
}
