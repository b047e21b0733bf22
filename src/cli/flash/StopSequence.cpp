#include "StopSequence.h"

#include <ctime>

namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// clock_gettime is async-signal-safe, unlike std::chrono's clocks by the letter.
std::int64_t MonotonicMs() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

StopSequence::Copy StopSequence::Note(int signal) noexcept
{
    const std::int64_t now = MonotonicMs();
    int none = 0;
    if (first_.compare_exchange_strong(none, signal)) {
        firstMs_.store(now);
        return Copy::First;
    }
    const std::int64_t first = firstMs_.load();
    // A copy that races the first one's handler on another thread is a repeat too.
    if (first < 0 || now - first < SAME_STOP_MS)
        return Copy::Repeat;
    return Copy::Forcing;
}
