#pragma once

#include "RunOutcome.h"

#include <chrono>
#include <string>

struct CliOptions;
class Reporter;

// One upgrade of the board named in the options with their file: the file is loaded and
// validated first (nothing is sent for a refused file), then READ_BOOT_INFO, ERASE_FLASH
// and the PROGRAM_FLASH batches, then READ_CRC (unless --no-verify) and JMP_TO_APP
// (--jump). With --compare, READ_CRC follows READ_BOOT_INFO and nothing is erased; with
// --skip-current it comes first, and a board that holds the file is left as it is.
// A run that fails at the board is run again from READ_BOOT_INFO, --attempts runs in all,
// each on its own worker and socket. The board's run (BoardRun) on the engine `bl`,
// driven from this thread: the shared run's events as they come, a tick every 100 ms.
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
    // --serial-at: the serial's end (programmed or void) could not be stored.
    bool SerialLost() const { return serialLost_; }

private:
    RunResult Refused(Outcome outcome, const std::string &detail, std::chrono::steady_clock::time_point start);

    const CliOptions &options_;
    Reporter &reporter_;
    bool serialLost_ = false;
};

// --check: loads and validates the file and reports its figures; no network.
RunResult RunCheck(const CliOptions &options, Reporter &reporter);
