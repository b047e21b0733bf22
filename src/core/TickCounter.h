#pragma once

#include <cstdint>

// Milliseconds since system start, as a 32-bit counter that wraps after ~49.7 days.
std::uint32_t GetTickCountMs();

// True when `now` is strictly later than `deadline`, also across a wrap of the
// counter (valid while the two are less than ~24.8 days apart).
constexpr bool TickIsAfter(std::uint32_t now, std::uint32_t deadline)
{
    return static_cast<std::int32_t>(now - deadline) > 0;
}
