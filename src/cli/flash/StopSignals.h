#pragma once

#include "StopSignalName.h"

#include <csignal>
#include <string>

// SIGINT, SIGTERM and SIGHUP end a run of ostrelin-cli cleanly instead of killing it
// mid-programming: a thread of their own takes them, the first one is recorded and
// the run polls for it. Copies within
// 2 s of the first are the same stop (see StopSequence.h); a signal after that forces
// the exit with the first one's status, after writing the stop's final line on each
// stream where the run has not written its own and the stream takes it at once.
void CatchStopSignals();
// The first stop signal caught, or 0.
int StopSignal();
// What the run prints when `signal` stops it, on standard output and standard error,
// for a forced exit to write itself. Main thread, before CatchStopSignals.
void SetStopWords(int signal, const std::string &out, const std::string &err);
// The run's final line on `fd` (standard output or error) is out: a forced exit does
// not write another.
void StopWordsWritten(int fd);
// Blocks the stop signals in the calling thread while it lives, so that a thread
// started meanwhile inherits the block; then the calling thread's mask is as before.
class StopSignalsBlocked
{
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked &) = delete;
    StopSignalsBlocked &operator=(const StopSignalsBlocked &) = delete;

private:
    sigset_t previous_{};
};
