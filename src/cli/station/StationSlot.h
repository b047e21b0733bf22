#pragma once

#include "FleetBoard.h"
#include "SlotState.h"

// One slot of the station as its screen and records see it: where it is, whether it
// waits, works or is done, and the board of its current or last job as that job's
// run told it.
struct StationSlot
{
    SlotState state;
    FleetBoard board; // its address is the slot's; its attempts those of the job
};
