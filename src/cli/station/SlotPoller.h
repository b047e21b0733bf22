#pragma once

#include "BoardList.h"
#include "BootInfoSocket.h"

#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The station's slots asked for their bootloader through one paced socket: a waiting
// slot gets a READ_BOOT_INFO every `pollMs`, a watched one (its board done, maybe still
// there) every `watchMs`, the slots spread evenly so that the requests leave a few at a
// time, and the loop wakes only when some are due or something arrives. Every whole
// READ_BOOT_INFO answer from a polled slot's address (its port is not examined, as in an
// upgrade) is heard, however late it comes; an answer from any other address is nobody's.
// Before each request to a slot, `due` lets its owner look at its silence. Main thread,
// on its event loop.
class SlotPoller : private BootInfoSocket::Listener
{
public:
    struct Handlers
    {
        std::function<void(int slot)> heard;
        std::function<void(int slot)> due;
    };
    // How a slot is asked: not at all (its job owns the board), as a waiting slot, or
    // as a watched one.
    enum class Pace { Paused, Waiting, Watched };

    SlotPoller(const QList<BoardAddress> &fixture, int pollMs, int watchMs, Handlers handlers);
    SlotPoller(const SlotPoller &) = delete;
    SlotPoller &operator=(const SlotPoller &) = delete;

    // Opens the socket and starts polling every slot as waiting; false with the reason
    // when the system gives no socket.
    bool Start(std::string &error);
    // A watched slot is asked at once, a waiting one after its interval.
    void SetPace(int slot, Pace pace);
    // No more requests, to any slot.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Probe
    {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        Pace pace = Pace::Waiting;
        Clock::time_point due{};
    };

    void Due();
    void Arm();
    Clock::duration IntervalOf(const Probe &probe) const;
    int SlotOf(std::uint32_t address) const;
    void Answered(std::uint32_t address, unsigned major, unsigned minor) override;
    void Unreachable(std::uint32_t address) override;
    bool Wanted(std::uint32_t address) override;

    const Clock::duration interval_;
    const Clock::duration watch_;
    const Handlers handlers_;
    std::vector<Probe> probes_;
    std::vector<std::pair<std::uint32_t, int>> byAddress_; // sorted, for the answers' lookup
    BootInfoSocket socket_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer timer_;
    bool stopped_ = false;
};
