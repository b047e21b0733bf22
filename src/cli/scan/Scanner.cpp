#include "Scanner.h"

#include <poll.h>

#include <algorithm>
#include <utility>

Scanner::Scanner(ScanSettings settings)
    : settings_(std::move(settings))
    , interval_(std::chrono::nanoseconds(1'000'000'000 / std::max(1u, settings_.rate)))
    , timeout_(std::chrono::milliseconds(settings_.timeoutMs))
    // Requests leave in small bursts (5 ms worth) so that pacing costs few wake-ups.
    , burst_(std::max(1u, settings_.rate / 200))
    , probes_(settings_.range.Count())
{}

bool Scanner::Open(std::string &error)
{
    return socket_.Open(error);
}

ScanOutcome Scanner::Run()
{
    start_ = Clock::now();
    nextSend_ = start_;
    // Never reached by a working scan: twice its planned time and then some.
    const Clock::duration planned =
        interval_ * (std::int64_t(probes_.size()) * settings_.tries) + timeout_ * settings_.tries;
    const Clock::time_point deadline = start_ + 2 * planned + std::chrono::seconds(10);
    while (!Finished()) {
        const Clock::time_point now = Clock::now();
        if (now > deadline)
            break;
        Expire(now);
        SendDue(now);
        if (!Finished())
            Wait(std::min(NextWake(), deadline));
    }
    return Outcome();
}

bool Scanner::Finished() const
{
    return nextNew_ == probes_.size() && waiting_.empty();
}

// Drops what needs no more requests from the front of the queue: answered, failed, or
// waited out after the last try.
void Scanner::Expire(Clock::time_point now)
{
    while (!waiting_.empty()) {
        const Probe &probe = probes_[waiting_.front()];
        if (probe.state == State::Asking && (probe.last + timeout_ > now || probe.sent < settings_.tries))
            return;
        waiting_.pop_front();
    }
}

bool Scanner::NextToSend(Clock::time_point now, std::uint32_t &index) const
{
    if (!waiting_.empty() && probes_[waiting_.front()].last + timeout_ <= now) {
        index = waiting_.front();
        return true;
    }
    if (nextNew_ < probes_.size()) {
        index = nextNew_;
        return true;
    }
    return false;
}

void Scanner::SendDue(Clock::time_point now)
{
    // Time spent elsewhere is not saved up beyond one burst.
    if (nextSend_ + interval_ * burst_ < now)
        nextSend_ = now - interval_ * burst_;
    for (unsigned n = 0; n < 2 * burst_ && nextSend_ <= now; ++n) {
        Expire(now);
        std::uint32_t index = 0;
        if (!NextToSend(now, index))
            return;
        const SendResult result = Send(index);
        if (result == SendResult::Busy) {
            nextSend_ = now + interval_;
            return;
        }
        if (index == nextNew_)
            ++nextNew_;
        else
            waiting_.pop_front();
        if (result == SendResult::Sent)
            waiting_.push_back(index);
        nextSend_ += interval_;
    }
}

Scanner::SendResult Scanner::Send(std::uint32_t index)
{
    Probe &probe = probes_[index];
    const SendResult result = socket_.Send(settings_.range.first + index, settings_.port, *this);
    if (result == SendResult::Sent) {
        probe.last = Clock::now();
        if (probe.sent++ == 0)
            probe.first = probe.last;
        ++sent_;
        return result;
    }
    if (result == SendResult::Busy)
        return result;
    if (probe.state == State::Asking)
        probe.state = State::Unreachable;
    return SendResult::Failed;
}

Scanner::Clock::time_point Scanner::NextWake() const
{
    Clock::time_point wake = Clock::time_point::max();
    if (nextNew_ < probes_.size())
        wake = nextSend_ + interval_ * (burst_ - 1);
    if (!waiting_.empty())
        wake = std::min(wake, std::max(probes_[waiting_.front()].last + timeout_, nextSend_));
    return wake;
}

void Scanner::Wait(Clock::time_point until)
{
    const auto left = std::max(Clock::duration::zero(), until - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    pollfd fd{socket_.Descriptor(), POLLIN, 0};
    if (::ppoll(&fd, 1, &timeout, nullptr) <= 0)
        return;
    if (fd.revents & POLLERR)
        socket_.ClearErrors(*this);
    if (fd.revents & POLLIN)
        socket_.ReadAnswers(*this);
}

// Only an answer from an address of the range that was asked counts; the sender's
// port is not examined.
void Scanner::Answered(std::uint32_t address, unsigned major, unsigned minor)
{
    if (!settings_.range.Contains(address))
        return;
    Probe &probe = probes_[address - settings_.range.first];
    if (probe.sent == 0 || probe.state == State::Answered)
        return;
    probe.state = State::Answered;
    probe.answer.address = address;
    probe.answer.major = major;
    probe.answer.minor = minor;
    probe.answer.rttMs = std::chrono::duration<double, std::milli>(Clock::now() - probe.first).count();
    probe.answer.requests = probe.sent;
}

void Scanner::Unreachable(std::uint32_t address)
{
    if (!settings_.range.Contains(address))
        return;
    Probe &probe = probes_[address - settings_.range.first];
    if (probe.state == State::Asking)
        probe.state = State::Unreachable;
}

bool Scanner::Wanted(std::uint32_t address)
{
    return !settings_.range.Contains(address) || probes_[address - settings_.range.first].state == State::Asking;
}

ScanOutcome Scanner::Outcome() const
{
    ScanOutcome outcome;
    outcome.addresses = std::uint32_t(probes_.size());
    outcome.sent = sent_;
    for (const Probe &probe : probes_) {
        if (probe.state == State::Answered)
            outcome.answers.push_back(probe.answer);
        else if (probe.state == State::Unreachable)
            ++outcome.unreachable;
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return outcome;
}
