#pragma once

#include "ExitStatus.h"

struct CliOptions;
class Reporter;

// One upgrade of the board named in `options` with options.file, reported through
// `reporter`: the file is loaded and validated first (nothing is sent for a refused
// file), then READ_BOOT_INFO, ERASE_FLASH and the PROGRAM_FLASH batches with the
// window's tries and delays, then READ_CRC (--verify) and JMP_TO_APP (--jump).
// Blocks until the run has ended and the engine's worker has stopped. Once per process.
ExitStatus RunUpgrade(const CliOptions &options, Reporter &reporter);

// --check: loads and validates options.file and reports its figures; no network.
ExitStatus RunCheck(const CliOptions &options, Reporter &reporter);

// --compare: loads and validates options.file, then READ_BOOT_INFO and READ_CRC over the
// file's range; erases and programs nothing. Upgraded (0) when the board's CRC matches,
// VerifyFailed (5) when it differs or is not reported. Blocks; once per process.
ExitStatus RunCompare(const CliOptions &options, Reporter &reporter);
