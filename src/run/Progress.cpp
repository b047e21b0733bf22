#include "Progress.h"

namespace Run {

Progress ProgressFigures::Latest() const
{
    const std::uint64_t both = latest_.load();
    return {static_cast<std::uint32_t>(both >> 32), static_cast<std::uint32_t>(both)};
}

void ProgressFigures::Reset()
{
    latest_ = 0;
    queuedPercent_ = -1;
}

bool ProgressFigures::Note(Progress progress)
{
    latest_ = (std::uint64_t(progress.records) << 32) | progress.total;
    if (progress.total == 0)
        return false;
    // The percentage ostrelin-cli's JSON progress carries: each whole one once, and the
    // last batch whatever its percentage.
    const int percent = int(progress.records * 100.0 / progress.total);
    if (percent == queuedPercent_ && progress.records < progress.total)
        return false;
    queuedPercent_ = percent;
    return true;
}

} // namespace Run
