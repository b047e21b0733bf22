#pragma once

#include "FirmwareFile.h"
#include "RunEvent.h"
#include "RunOutcome.h"
#include "RunTimings.h"

#include <chrono>

struct CliOptions;
class Reporter;

// One upgrade of the board named in the options with their file: the file is loaded and
// validated first (nothing is sent for a refused file), then READ_BOOT_INFO, ERASE_FLASH
// and the PROGRAM_FLASH batches, then READ_CRC (unless --no-verify) and JMP_TO_APP
// (--jump). With --compare, READ_CRC follows READ_BOOT_INFO and nothing is erased; with
// --skip-current it comes first, and a board that holds the file is left as it is.
// A run that fails at the board is run again from READ_BOOT_INFO, --attempts runs in all,
// each on its own worker and socket. The shared run's events become reporter calls and,
// at the end, one outcome.
class CliRun
{
public:
    CliRun(const CliOptions &options, Reporter &reporter)
        : options_(options)
        , reporter_(reporter)
    {}

    // Blocks until the run has ended and the engine's worker has stopped; reports the
    // end through Finished. Once per process: the engine is process-wide.
    RunResult Run();

private:
    using Clock = std::chrono::steady_clock;

    bool Prepare();
    // One run from READ_BOOT_INFO to its worker stopped and its socket closed.
    void Attempt();
    // After an attempt: true (reported) when another follows, the result made fresh.
    bool Again();
    void Start();
    void Interrupt(int signal);
    void Handle(const Run::Event &event);
    // `phase`: the phase that ended.
    void HandleEnd(const Run::Step::Ended &event, Run::Phase phase);
    // Handles what is queued, without waiting.
    void HandleQueued();
    bool ShowProgrammed(std::uint32_t acknowledged);
    // Between events: the progress line, or the end of a run that went quiet.
    void Watch(Clock::time_point now);
    void Jump();
    void Succeed(Outcome outcome);
    void EndUnchanged(const Verification &verification);
    void End(Outcome outcome);
    RunResult Finish();

    const CliOptions &options_;
    Reporter &reporter_;
    FirmwareFigures figures_;
    Run::Timings timings_;
    RunResult result_;
    RunResult fresh_; // the result before any attempt: the board and the file
    bool ended_ = false;
    bool erased_ = false; // ERASE_FLASH went to the board in an attempt of this run
    Clock::time_point start_ = Clock::now();
};

// --check: loads and validates the file and reports its figures; no network.
RunResult RunCheck(const CliOptions &options, Reporter &reporter);
