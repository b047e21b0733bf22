#pragma once

#include "BootLoaderTypes.h"

// How often each command is sent and how long the host waits between tries. The window
// uses these as they stand; ostrelin-cli starts from them and lets the user raise the
// erase and programming tries for a lossy link.
struct CommandTiming
{
    USHORT tries;
    USHORT delayMs;
};

namespace CommandTimings {
// 200 tries 200 ms apart: about 40 s for the board to reach its bootloader.
constexpr CommandTiming ReadBootInfo{200, 200};
constexpr CommandTiming EraseFlash{3, 5000};
constexpr CommandTiming ProgramFlash{3, 500};
// The board computes the CRC over the whole range before it answers.
constexpr CommandTiming ReadCrc{3, 2000};
// JMP_TO_APP has no answer: one try, and the delay only bounds its scheduling.
constexpr CommandTiming JmpToApp{1, 10};
} // namespace CommandTimings
