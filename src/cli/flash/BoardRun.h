#pragma once

#include "BoardPort.h"
#include "FirmwareFile.h"
#include "RunEvent.h"
#include "RunOutcome.h"
#include "RunTimings.h"
#include "Verification.h"

#include <chrono>
#include <functional>

struct CliOptions;
class Reporter;

// One board's run above its link, with a file already loaded and validated: each
// attempt from READ_BOOT_INFO on (--attempts, each from the result as it was before the
// first), the events of its port turned into reporter calls, the watchdog, --jump, a
// stop, and the one end (Reporter::Finished). It never blocks and never waits: a driver
// starts it, hands it the events and a tick every 100 ms or so, and starts the next
// attempt when one ended with another to follow (Between). One thread, the driver's.
class BoardRun
{
public:
    using Clock = std::chrono::steady_clock;
    // Called when an attempt has ended, its port closed, and another follows: the driver
    // calls Start for it (at once or later), or Stop.
    using AttemptEnded = std::function<void()>;

    // `figures` and `plan`: the loaded file's; they and the rest outlive the run.
    BoardRun(const CliOptions &options, const FirmwareFigures &figures, const CrcPlan &plan, BoardPort &port,
             Reporter &reporter);

    void OnAttemptEnded(AttemptEnded hook) { attemptEnded_ = std::move(hook); }

    // Starts the first attempt, or the next one when Between (reported as Retrying).
    // Nothing once the run has ended.
    void Start();
    // An event of the running attempt; ignored when none runs.
    void OnEvent(const Run::Event &event);
    // Between events: what the port holds, the progress line and the watchdog.
    void OnTick(Clock::time_point now);
    // A stop signal: the attempt at work is ended (or none is started) and the run ends
    // Interrupted. Nothing once the run has ended.
    void Stop(int signal);

    // An attempt is at work.
    bool Running() const { return state_ == State::Running; }
    // An attempt has ended and another is due: Start or Stop.
    bool Between() const { return state_ == State::Between; }
    // The run has ended and Finished was reported.
    bool Ended() const { return state_ == State::Ended; }
    const RunResult &Result() const { return result_; }
    // --serial-at: the serial the board's own image holds, for its result. Before Start.
    void GiveSerial(std::uint64_t serial) { result_.serial = fresh_.serial = serial; }

private:
    enum class State { Idle, Running, Between, Ended };

    void Attempt();
    // The running attempt has ended: --jump, the port closed, then the next or the end.
    void AttemptOver();
    void Handle(const Run::Event &event);
    // `phase`: the phase that ended.
    void HandleEnd(const Run::Step::Ended &event, Run::Phase phase);
    void HandleQueued();
    bool ShowProgrammed(std::uint32_t acknowledged);
    void Watch(Clock::time_point now);
    void Jump();
    void Succeed(Outcome outcome);
    void EndUnchanged(const Verification &verification);
    void End(Outcome outcome);
    void Finish();

    const CliOptions &options_;
    const FirmwareFigures &figures_;
    const CrcPlan &plan_;
    BoardPort &port_;
    Reporter &reporter_;
    AttemptEnded attemptEnded_;
    Run::Timings timings_;
    RunResult result_;
    RunResult fresh_; // the result before any attempt: the board and the file
    State state_ = State::Idle;
    bool ended_ = false;  // the attempt at work has its end
    bool erased_ = false; // ERASE_FLASH went to the board in an attempt of this run
    Clock::time_point start_ = Clock::now();
};
