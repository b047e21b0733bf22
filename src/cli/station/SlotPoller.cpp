#include "SlotPoller.h"

#include "Ipv4Address.h"

#include <algorithm>

namespace {

// Requests due this soon leave with the ones due now: fewer wake-ups, and no slot's
// interval drifts, since each is counted from its own due time.
constexpr auto GRAIN = std::chrono::milliseconds(20);
// A request the system had no room for is tried again this soon.
constexpr auto BUSY_RETRY = std::chrono::milliseconds(5);

} // namespace

SlotPoller::SlotPoller(const QList<BoardAddress> &fixture, int pollMs, PollEnded ended)
    : interval_(std::chrono::milliseconds(pollMs))
    , ended_(std::move(ended))
{
    for (int i = 0; i < fixture.size(); ++i) {
        Probe probe;
        probe.address = ParseIpv4(fixture[i].ip.toStdString()).value_or(0);
        probe.port = fixture[i].port;
        probes_.push_back(probe);
        byAddress_.emplace_back(probe.address, i);
    }
    std::sort(byAddress_.begin(), byAddress_.end());
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Due(); });
}

bool SlotPoller::Start(std::string &error)
{
    if (!socket_.Open(error))
        return false;
    notifier_ = std::make_unique<QSocketNotifier>(socket_.Descriptor(), QSocketNotifier::Read);
    // Qt's notifier also wakes for POLLERR: the queued ICMP errors are read with the answers.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { socket_.ReadAnswers(*this); });
    const Clock::time_point now = Clock::now();
    const auto count = std::int64_t(std::max<std::size_t>(1, probes_.size()));
    for (std::size_t i = 0; i < probes_.size(); ++i)
        probes_[i].due = now + interval_ * std::int64_t(i) / count;
    Arm();
    return true;
}

void SlotPoller::SetPolled(int slot, bool polled)
{
    Probe &probe = probes_[std::size_t(slot)];
    if (probe.polled == polled)
        return;
    probe.polled = polled;
    probe.asked = false;
    probe.due = Clock::now() + interval_;
    Arm();
}

void SlotPoller::Stop()
{
    stopped_ = true;
    timer_.stop();
    notifier_.reset();
}

void SlotPoller::Due()
{
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < probes_.size() && !stopped_; ++i) {
        Probe &probe = probes_[i];
        if (!probe.polled || probe.due > now + GRAIN)
            continue;
        if (probe.asked) { // the next request is due before an answer came
            probe.asked = false;
            ended_(int(i), false);
            if (!probe.polled || stopped_)
                continue;
        }
        const BootInfoSocket::SendResult result = socket_.Send(probe.address, probe.port, *this);
        if (result == BootInfoSocket::SendResult::Busy) {
            probe.due = now + BUSY_RETRY;
            continue;
        }
        probe.due += interval_;
        if (probe.due < now) // the loop was held up: no catching up in a burst
            probe.due = now + interval_;
        if (result == BootInfoSocket::SendResult::Sent)
            probe.asked = true;
        else
            ended_(int(i), false);
    }
    Arm();
}

void SlotPoller::Arm()
{
    if (stopped_)
        return;
    Clock::time_point next = Clock::time_point::max();
    for (const Probe &probe : probes_) {
        if (probe.polled)
            next = std::min(next, probe.due);
    }
    if (next == Clock::time_point::max()) {
        timer_.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    timer_.start(int(std::max<std::int64_t>(0, wait)));
}

int SlotPoller::SlotOf(std::uint32_t address) const
{
    const auto it = std::lower_bound(byAddress_.begin(), byAddress_.end(), std::make_pair(address, 0));
    return it != byAddress_.end() && it->first == address ? it->second : -1;
}

void SlotPoller::PollAnswered(std::uint32_t address, bool answered)
{
    const int slot = SlotOf(address);
    if (slot < 0 || stopped_)
        return;
    Probe &probe = probes_[std::size_t(slot)];
    // What comes after the slot was paused is the job's business, not a poll's.
    if (!probe.polled || !probe.asked)
        return;
    probe.asked = false;
    ended_(slot, answered);
}

void SlotPoller::Answered(std::uint32_t address, unsigned, unsigned)
{
    PollAnswered(address, true);
}

void SlotPoller::Unreachable(std::uint32_t address)
{
    PollAnswered(address, false);
}

bool SlotPoller::Wanted(std::uint32_t address)
{
    const int slot = SlotOf(address);
    return slot >= 0 && probes_[std::size_t(slot)].polled && !stopped_;
}
