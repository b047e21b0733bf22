#pragma once

#include "StopSignalName.h"

// SIGINT, SIGTERM and SIGHUP end a run of ostrelin-cli cleanly instead of killing it
// mid-programming: the first one is recorded and the run polls for it; a second one
// of the same kind has its default effect.
void CatchStopSignals();
// The first stop signal caught, or 0.
int StopSignal();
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
