#pragma once

#include "ScanOptions.h"

// ostrelin-cli --scan: asks the range, prints who answered and returns the exit status
// (0 when a bootloader answered, 3 when none did or no socket could be opened).
// Blocks until the scan has ended by itself.
int RunScan(const ScanOptions &options);
