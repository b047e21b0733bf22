#pragma once

#include "RunOutcome.h"

// How a run's end is named wherever it is written: the final JSON event, the records
// (--report, --junit), a fleet's table and summary, the station's results. Those that
// name an end no run of theirs gave (a child that died, a board never started) take the
// words from here too.
namespace ResultWord {
inline constexpr char Upgraded[] = "upgraded";
inline constexpr char Verified[] = "verified";
inline constexpr char Jumped[] = "jumped";       // upgraded or verified, then JMP_TO_APP sent
inline constexpr char Unchanged[] = "unchanged"; // --skip-current, with --jump or not
inline constexpr char Checked[] = "checked";
inline constexpr char Matches[] = "matches";
inline constexpr char Differs[] = "differs";
inline constexpr char Failed[] = "failed";
inline constexpr char Interrupted[] = "interrupted";
} // namespace ResultWord

// The word of `outcome`; `jumped`: JMP_TO_APP followed a success.
const char *ResultWordOf(Outcome outcome, bool jumped);
const char *ResultWordOf(const RunResult &result);
