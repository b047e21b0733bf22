#include "Progress.h"

#include <atomic>

namespace Run {

namespace {
// Records in the high half, the total in the low: one store, so a reader never sees the
// records of one batch with the total of another.
std::atomic<std::uint64_t> latest{0};
// The whole percentage of the last Programmed event queued, -1 for none yet; under the
// run's event lock.
int queuedPercent = -1;
} // namespace

Progress LatestProgress()
{
    const std::uint64_t both = latest.load();
    return {static_cast<std::uint32_t>(both >> 32), static_cast<std::uint32_t>(both)};
}

void ResetProgress()
{
    latest = 0;
    queuedPercent = -1;
}

bool NoteProgress(Progress progress)
{
    latest = (std::uint64_t(progress.records) << 32) | progress.total;
    if (progress.total == 0)
        return false;
    // The percentage ostrelin-cli's JSON progress carries: each whole one once, and the
    // last batch whatever its percentage.
    const int percent = int(progress.records * 100.0 / progress.total);
    if (percent == queuedPercent && progress.records < progress.total)
        return false;
    queuedPercent = percent;
    return true;
}

} // namespace Run
