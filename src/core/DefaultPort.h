#pragma once

#include <cstdint>

// The UDP port a board's bootloader listens on: the default of the window, the
// command line, the scan, the boards files and the simulator.
constexpr std::uint16_t DEFAULT_BOOTLOADER_PORT = 6234;
