#pragma once

#include "BootLoader.h"
#include "RunLink.h"

namespace Run {

// The engine as a session's link: the window's and the one-board command line's, whose
// worker thread raises the engine's callbacks (RunCallbacks.h) and so the session's
// events. Any thread, as the engine's own calls.
class EngineLink final : public Link
{
public:
    explicit EngineLink(CBootLoader &engine)
        : engine_(engine)
    {}

    bool SendCommand(char cmd, USHORT tries, USHORT delayMs) override;
    bool SendCrcRequest(UINT start, UINT length, USHORT crc, USHORT tries, USHORT delayMs) override;
    // Before the worker starts: it also drops a no-answer the worker has not handled.
    void StopTxRetries() override;
    void GetProgress(int *sent, int *tries) override;

private:
    CBootLoader &engine_;
};

} // namespace Run
