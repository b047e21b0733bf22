#pragma once

struct CliOptions;
class RecordFiles;
class Reporter;

// Several boards at once. The file is validated first (a refused file contacts no board,
// exit 2, told through `refusal`); then each board's job runs in this process on the
// job pool, with the fleet's options and its own address, at most options.jobs at a
// time. A board that fails or goes silent past its phase's limit is its own failure only.
// SIGINT, SIGTERM and SIGHUP stop every board at work; the summary is printed all the same.
// Each board's end is written to `records` (opened or not) by this process alone; once a
// record is lost no further board is started.
// Returns the exit status: 0, 5, 6, 7, or 128 + the signal. Blocks; main thread.
int RunFleet(const CliOptions &options, bool live, Reporter &refusal, RecordFiles &records);
