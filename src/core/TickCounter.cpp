/*
 * Reads the monotonic clock in milliseconds and keeps only the low 32 bits.
 */
#include "TickCounter.h"

#include <time.h>

std::uint32_t GetTickCountMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}
