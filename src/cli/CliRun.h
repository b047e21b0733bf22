#pragma once

#include "FirmwareFile.h"
#include "RunOutcome.h"

#include <chrono>

struct CliOptions;
struct EngineEvent;
class Reporter;

// One upgrade of the board named in the options with their file: the file is loaded and
// validated first (nothing is sent for a refused file), then READ_BOOT_INFO, ERASE_FLASH
// and the PROGRAM_FLASH batches, then READ_CRC (unless --no-verify) and JMP_TO_APP
// (--jump). With --compare, READ_CRC follows READ_BOOT_INFO and nothing is erased.
// Engine events become reporter calls and, at the end, one outcome.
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
    void Start();
    void Interrupt(int signal);
    void Handle(const EngineEvent &event);
    void HandleCrc(const EngineEvent &event);
    bool ShowProgrammed(std::uint32_t acknowledged);
    // Between events: the progress line, or the end of a run that went quiet.
    void Watch(Clock::time_point now);
    void Jump();
    void Succeed(Outcome outcome);
    void End(Outcome outcome);
    RunResult Finish();

    const CliOptions &options_;
    Reporter &reporter_;
    FirmwareFigures figures_;
    RunResult result_;
    bool ended_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastEvent_ = Clock::now();
};

// --check: loads and validates the file and reports its figures; no network.
RunResult RunCheck(const CliOptions &options, Reporter &reporter);
