#include "Jump.h"

#include "CommandTimings.h"
#include "Engine.h"

#include <chrono>
#include <thread>

namespace Run {

namespace {
// Longest wait for JMP_TO_APP to leave the socket.
constexpr auto JUMP_SEND_LIMIT = std::chrono::seconds(2);
} // namespace

bool Jump()
{
    if (!bl.SendCommand(JMP_TO_APP, CommandTimings::JmpToApp.tries, CommandTimings::JmpToApp.delayMs))
        return false;
    // It has no answer, so only the engine's count of tries tells that it left.
    const auto deadline = std::chrono::steady_clock::now() + JUMP_SEND_LIMIT;
    for (;;) {
        int sent = 0;
        int tries = 0;
        bl.GetProgress(&sent, &tries);
        if (tries > 0 && sent >= tries)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Run
