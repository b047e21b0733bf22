#pragma once

#include "CommandTimings.h"

namespace Run {

// The tries and delays of each phase's command. The window keeps the fixed ones;
// ostrelin-cli starts from them and lets the user change them.
struct Timings
{
    CommandTiming connect = CommandTimings::ReadBootInfo;
    CommandTiming erase = CommandTimings::EraseFlash;
    CommandTiming program = CommandTimings::ProgramFlash;
    CommandTiming crc = CommandTimings::ReadCrc;
};

} // namespace Run
