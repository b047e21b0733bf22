#pragma once

#include "EventQueue.h"
#include "Progress.h"
#include "RunEvent.h"
#include "RunLink.h"
#include "RunTimings.h"
#include "Verification.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace Run {

class Session;

// Who hears a session's events: every event, each batch's Programmed included, on the
// thread that raised it (the link's; for a watchdog end, the caller of Watch), before it
// is queued. An interface rather than a std::function: nothing to allocate, and one
// owner (a many-board loop) listens to all its sessions, told which one spoke.
//   Shared session: called with the session's event lock held; it may only touch
//   atomics (no output, no waiting, no calls into the session or its link).
//   One-thread session: called without any lock, in the middle of the link's call; it
//   may read the session and Finish it, but not Arm, Connect or destroy it there.
class SessionListener
{
public:
    virtual ~SessionListener() = default;
    virtual void OnEvent(Session &session, const Event &event) = 0;
};

// One board's upgrade run over its link: the phase, the chain of commands after the boot
// info, the READ_CRC check, the progress figures, the watchdog's clock and, when shared,
// the event queue. The link reports the engine's events to it (LinkEvents); it answers
// by arming the next command on that link. A face drives it:
//   Listen(...)                          before the first run
//   Arm(...)                             with the file loaded and the link ready
//   Connect()
//   events (TakeEvent / WaitEvent, or the listener) until an Ended; Watch(now) between them
//   stop the link; Release()
class Session final : public LinkEvents
{
public:
    enum class Threading {
        // The link's worker raises and another thread (the face's main one) watches and
        // takes events: one lock over every raise, and the queue between the two.
        Shared,
        // Everything on one thread (a many-board event loop): no lock is taken, nothing
        // is queued, each event goes to the listener during the link's call.
        OneThread,
    };

    // `link` outlives the session.
    Session(Link &link, Threading threading);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Every later event goes to `listener` (null: none). While no event can be raised.
    void Listen(SessionListener *listener);

    // Sets up a run of `chain`: its timings, the file's range and slices that READ_CRC is
    // checked against (FileCrcPlan), an empty queue, no progress and nothing left armed on
    // the link by an earlier run; the phase is then Connecting. Never sends. Again for
    // another attempt once the earlier run's link has stopped and the session was released.
    // The copy of the plan is where a one-thread session allocates; it does not per frame.
    void Arm(const Timings &timings, Chain chain, const CrcPlan &plan);
    // Sends READ_BOOT_INFO with the connect timing and starts the watchdog's clock; false
    // when the link armed nothing.
    bool Connect();
    // Ends the run for the link's events: from now on they are ignored and chain no
    // further command; one already past its phase check may still send its own, so stop
    // the link next. Any thread.
    void Finish();
    // Back to Idle once the link has stopped.
    void Release();

    Phase CurrentPhase() const { return phase_; }
    // The oldest queued event; nothing at once, or after `timeout`. A one-thread session
    // queues nothing. Not on the link's thread.
    std::optional<Event> TakeEvent();
    std::optional<Event> WaitEvent(std::chrono::milliseconds timeout);
    // The latest figures of programming, updated for every acknowledged batch. Any thread.
    Progress LatestProgress() const { return progress_.Latest(); }
    // While the listener is told an event: whether a shared session queues it (every
    // event but a batch's Programmed within the whole percentage of the last one queued),
    // so that a one-thread listener may keep only those and read the rest off
    // LatestProgress, as a shared session's face does.
    bool TellingOfNote() const { return tellingOfNote_; }

    // Ends a run that went quiet: when the phase has gone past its SilenceLimit since the
    // board was last heard, it ends as that phase's failure with stuckSeconds set (the
    // listener told on this thread, the Ended queued). A later answer is then ignored.
    // Between events (every 100 ms, say), on the face's thread; `now` is its clock
    // reading. True when it ended the run.
    bool Watch(std::chrono::steady_clock::time_point now);

    // What Arm set; changed only by Arm.
    const Timings &ArmedTimings() const { return timings_; }
    Chain ArmedChain() const { return chain_; }
    const CrcPlan &ArmedPlan() const { return plan_; }

    // LinkEvents: on the link's thread. Each acts only in its own phase (a duplicated or
    // late answer changes nothing), raises its event and, where the run goes on, arms the
    // next command of the chain. None prints or waits.
    void BootInfo(bool present, unsigned char major, unsigned char minor) override;
    void Erased() override;
    void CrcAnswer(std::optional<USHORT> crc) override;
    void Programmed(std::int32_t records, std::int32_t total) override;
    void ProgramCompleted() override;
    void NoAnswer(BYTE command) override;

private:
    using Clock = std::chrono::steady_clock;

    // Where a READ_CRC check stands: the slice asked last (0: the whole range), how many
    // times it was asked again after a CRC that differed, and the verdict on the answers
    // so far. Reset by Arm and at the start of each check; the link's thread's alone.
    struct CrcCheck
    {
        unsigned asked = 0;
        unsigned confirms = 0;
        Verification sofar;
    };

    // The event lock when shared, nothing when on one thread.
    std::unique_lock<std::mutex> Hold();
    // Under Hold(): tells the listener and, when shared and `queued`, queues.
    void Tell(const Event &event, bool queued);

    // When the phase is `from`: moves it to `to`, notes that the board was heard, tells and
    // queues `event` (its phase set to `from`). False, and nothing done, in any other phase.
    bool Raise(Phase from, Phase to, Event event);
    // In Programming (or Idle: a direct call with no run), notes a batch's figures and
    // that the board was heard; tells of it, queued when worth a Programmed event.
    bool RaiseProgress(std::uint32_t records, std::uint32_t total);
    // When the phase is `in`: notes that the board was heard; false in any other phase.
    bool Heard(Phase in);
    // The watchdog's end: as Raise(from, Finished, event), but only while nothing has been
    // heard since `heardAt`.
    bool RaiseIfQuiet(Phase from, Clock::time_point heardAt, Event event);
    Clock::time_point LastHeard();

    // The chain (SessionChain.cpp).
    bool Send(char command, const CommandTiming &timing);
    bool End(Phase in, Outcome outcome);
    bool SendWholeRange();
    void RequestCrc();
    bool GoOnUpgrading(std::optional<Verification> compared);
    void Conclude(const Verification &v);
    void SendSlice(Phase in);
    bool AskNextSlice(Phase in);
    void FailedConnect();
    void FailedCommand();

    Link &link_;
    const Threading threading_;

    // Held, when shared, while an event is raised (phase check, listener, queue) and while
    // the run is set up or ended; never while the link is called, since it calls back.
    std::mutex raising_;
    std::atomic<Phase> phase_{Phase::Idle};
    SessionListener *listener_ = nullptr;    // under raising_
    bool tellingOfNote_ = false;             // under raising_
    EventQueue queue_;                       // shared only
    Clock::time_point heard_ = Clock::now(); // under raising_
    ProgressFigures progress_;               // noted under raising_

    // Set by Arm before the link runs, only read while it does.
    Timings timings_;
    Chain chain_ = Chain::UpgradeVerified;
    CrcPlan plan_;
    CrcCheck check_;
};

} // namespace Run
