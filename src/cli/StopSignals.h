#pragma once

#include <string>

// SIGINT, SIGTERM and SIGHUP end a run of ostrelin-cli cleanly instead of killing it
// mid-programming: the first one is recorded and the run polls for it. Copies within
// 2 s of the first are the same stop (see StopSequence.h); a signal after that forces
// the exit with the first one's status, after writing the stop's final lines when the
// run has not begun its own.
void CatchStopSignals();
// The first stop signal caught, or 0.
int StopSignal();
// What the run prints when `signal` stops it, on standard output and standard error,
// for a forced exit to write itself. Main thread, before CatchStopSignals.
void SetStopWords(int signal, const std::string &out, const std::string &err);
// The run writes its own final lines from now on: a forced exit then only exits.
void ClaimStopWords();
// Blocks the stop signals in the calling thread while it lives, so that a thread
// started meanwhile inherits the block and the signals reach the main thread only.
class StopSignalsBlocked
{
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked &) = delete;
    StopSignalsBlocked &operator=(const StopSignalsBlocked &) = delete;
};
// "SIGINT", "SIGTERM", "SIGHUP".
const char *StopSignalName(int signal);
