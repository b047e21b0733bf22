/*
 * Passes each Link call straight to the engine, except that stopping retries also clears the
 * engine's no-response flag.
 */
#include "EngineLink.h"

namespace Run {

bool EngineLink::SendCommand(char cmd, USHORT tries, USHORT delayMs)
{
    return engine_.SendCommand(cmd, tries, delayMs);
}

bool EngineLink::SendCrcRequest(UINT start, UINT length, USHORT crc, USHORT tries, USHORT delayMs)
{
    return engine_.SendCrcRequest(start, length, crc, tries, delayMs);
}

void EngineLink::StopTxRetries()
{
    engine_.StopTxRetries();
    engine_.NoResponseFromDevice = false;
}

void EngineLink::GetProgress(int *sent, int *tries)
{
    engine_.GetProgress(sent, tries);
}

} // namespace Run
