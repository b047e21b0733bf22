#pragma once

#include "BoardRecord.h"

struct FleetBoard;

// A fleet board's record, from what its child's events told the parent (its final
// event, or the parent's own end for a child that gave none) and the fleet's file.
BoardRecord FleetRecordOf(const FleetBoard &board, const FirmwareIdentity &firmware);
