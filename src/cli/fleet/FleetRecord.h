#pragma once

#include "BoardRecord.h"

struct FleetBoard;

// A fleet or station board's record, from what its run told (its final event, or the
// fleet's own end for a board never started) and the file.
BoardRecord FleetRecordOf(const FleetBoard &board, const FirmwareIdentity &firmware);
