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

// The station's idle slots asked for their bootloader through one paced socket: each
// polled slot gets a READ_BOOT_INFO every `pollMs`, the slots spread evenly over that
// interval so that the requests leave a few at a time, and the loop wakes only when
// some are due or something arrives. A poll ends answered when a READ_BOOT_INFO
// answer comes from the slot's address (its port is not examined, as in an upgrade)
// before the next request is due; unanswered when the next one is due first, or when
// the system reports the address unreachable. Main thread, on its event loop.
class SlotPoller : private BootInfoSocket::Listener
{
public:
    using PollEnded = std::function<void(int slot, bool answered)>;

    SlotPoller(const QList<BoardAddress> &fixture, int pollMs, PollEnded ended);
    SlotPoller(const SlotPoller &) = delete;
    SlotPoller &operator=(const SlotPoller &) = delete;

    // Opens the socket and starts polling every slot; false with the reason when the
    // system gives no socket.
    bool Start(std::string &error);
    // Pauses a slot (its job owns the board) or resumes it, the first request then one
    // interval later.
    void SetPolled(int slot, bool polled);
    // No more requests, to any slot.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Probe
    {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        bool polled = true;
        bool asked = false; // a request is out, unanswered so far
        Clock::time_point due{};
    };

    void Due();
    void Arm();
    int SlotOf(std::uint32_t address) const;
    // A poll of the slot at `address` ended: an answer, or the address unreachable.
    void PollAnswered(std::uint32_t address, bool answered);
    void Answered(std::uint32_t address, unsigned major, unsigned minor) override;
    void Unreachable(std::uint32_t address) override;
    bool Wanted(std::uint32_t address) override;

    const Clock::duration interval_;
    const PollEnded ended_;
    std::vector<Probe> probes_;
    std::vector<std::pair<std::uint32_t, int>> byAddress_; // sorted, for the answers' lookup
    BootInfoSocket socket_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer timer_;
    bool stopped_ = false;
};
