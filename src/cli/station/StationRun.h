#pragma once

struct CliOptions;
class RecordFiles;
class Reporter;

// ostrelin-cli station: the fixture's slots (options.boards) polled through one socket
// while they wait; a board that answers gets its job on the job pool, in this process
// as a fleet runs one, and is then left alone until it has gone. The file is read and
// validated first (a refused file contacts no slot, exit 2, told through `refusal`).
// Each result is written to `records` (opened or not) by this process alone; once a
// record is lost no further job starts. Ends on SIGINT, SIGTERM or SIGHUP (jobs under way are stopped and
// recorded interrupted), after options.station.count boards, or after its idle time.
// Returns the exit status: 0, 3 (no socket), 6, 7, or 128 + the signal. Blocks; main thread.
int RunStation(const CliOptions &options, bool live, Reporter &refusal, RecordFiles &records);
