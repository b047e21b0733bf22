#pragma once

#include "BoardLink.h"
#include "BoardPort.h"
#include "Session.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One board of a many-board run on the shared event loop: its own non-blocking link and
// a one-thread session over it. The session tells its events in the middle of the
// link's call, when the run above must not close the port yet, so they are kept here
// and handed over after that call has returned (TakeEvent); the owner learns that some
// wait by the pending hook, called once per batch of them. Only the events of note are
// kept (a batch's Programmed when its whole percent moved, or the last): the run reads
// the figures between off LatestRecords. The queue keeps its room, so nothing is
// allocated per frame once warm. Loop thread only.
class LoopPort final : public BoardPort, private Run::SessionListener, private Run::LinkEvents
{
public:
    // Called, inside the link's call, when the first of a batch of events is kept.
    using Pending = std::function<void(LoopPort &port)>;

    LoopPort(Loop::EventLoop &loop, std::shared_ptr<const Loop::FirmwareFrames> frames);
    LoopPort(const LoopPort &) = delete;
    LoopPort &operator=(const LoopPort &) = delete;

    void OnPending(Pending hook) { pending_ = std::move(hook); }
    // -v/-vv: the datagrams of every attempt through `tap`.
    void Trace(Loop::BoardSocket::DatagramTap tap) { link_.TapDatagrams(std::move(tap)); }
    // Why the last Open failed.
    const std::string &OpenError() const { return openError_; }

    bool Open(const std::string &ip, unsigned port) override;
    void Arm(const Run::Timings &timings, Run::Chain chain, const CrcPlan &plan) override;
    bool Connect() override;
    void Finish() override;
    void Close() override;
    std::optional<Run::Event> TakeEvent() override;
    std::uint32_t LatestRecords() override;
    void Tries(int *sent, int *tries) override;
    bool Watch(Clock::time_point now) override;
    // JMP_TO_APP armed; it has no answer, so it counts as sent once the kernel took its
    // first try, which the link makes at once: nothing to wait for.
    bool Jump() override;
    LinkCounters Counters() override;

private:
    void OnEvent(Run::Session &session, const Run::Event &event) override;

    // The link's events, passed on to the session: the link is made before the session,
    // which arms it, so it reports to this port rather than to a session not yet made.
    void BootInfo(bool present, unsigned char major, unsigned char minor) override;
    void Erased() override;
    void CrcAnswer(std::optional<USHORT> crc) override;
    void Programmed(std::int32_t records, std::int32_t total) override;
    void ProgramCompleted() override;
    void NoAnswer(BYTE command) override;

    Loop::BoardLink link_;
    Run::Session session_;
    std::vector<Run::Event> events_; // kept, from next_ on
    std::size_t next_ = 0;
    Pending pending_;
    std::string openError_;
};
