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

SlotPoller::SlotPoller(const QList<BoardAddress> &fixture, int pollMs, int watchMs, Handlers handlers)
    : interval_(std::chrono::milliseconds(pollMs))
    , watch_(std::chrono::milliseconds(watchMs))
    , handlers_(std::move(handlers))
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

void SlotPoller::SetPace(int slot, Pace pace)
{
    Probe &probe = probes_[std::size_t(slot)];
    if (probe.pace == pace)
        return;
    probe.pace = pace;
    // A board just done is watched from now; a slot it has left is polled at its pace.
    probe.due = Clock::now() + (pace == Pace::Watched ? Clock::duration::zero() : interval_);
    Arm();
}

void SlotPoller::Stop()
{
    stopped_ = true;
    timer_.stop();
    notifier_.reset();
}

SlotPoller::Clock::duration SlotPoller::IntervalOf(const Probe &probe) const
{
    return probe.pace == Pace::Watched ? watch_ : interval_;
}

void SlotPoller::Due()
{
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < probes_.size() && !stopped_; ++i) {
        if (probes_[i].pace == Pace::Paused || probes_[i].due > now + GRAIN)
            continue;
        handlers_.due(int(i));
        Probe &probe = probes_[i]; // `due` may have changed its pace
        if (probe.pace == Pace::Paused || stopped_ || probe.due > now + GRAIN)
            continue;
        if (socket_.Send(probe.address, probe.port, *this) == BootInfoSocket::SendResult::Busy) {
            probe.due = now + BUSY_RETRY;
            continue;
        }
        // An unreachable address is only silence: the board's absence is told by time.
        probe.due += IntervalOf(probe);
        if (probe.due < now) // the loop was held up: no catching up in a burst
            probe.due = now + IntervalOf(probe);
    }
    Arm();
}

void SlotPoller::Arm()
{
    if (stopped_)
        return;
    Clock::time_point next = Clock::time_point::max();
    for (const Probe &probe : probes_) {
        if (probe.pace != Pace::Paused)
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

void SlotPoller::Answered(std::uint32_t address, unsigned, unsigned)
{
    const int slot = SlotOf(address);
    // What comes while the slot is paused is its job's business, not a poll's.
    if (slot >= 0 && !stopped_ && probes_[std::size_t(slot)].pace != Pace::Paused)
        handlers_.heard(slot);
}

void SlotPoller::Unreachable(std::uint32_t)
{}

bool SlotPoller::Wanted(std::uint32_t address)
{
    const int slot = SlotOf(address);
    return slot >= 0 && probes_[std::size_t(slot)].pace != Pace::Paused && !stopped_;
}
