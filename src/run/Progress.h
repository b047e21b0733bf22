#pragma once

#include <atomic>
#include <cstdint>

namespace Run {

// Where programming stands: records acknowledged and records in the file.
struct Progress
{
    std::uint32_t records = 0;
    std::uint32_t total = 0;
};

// The latest figures, updated for every acknowledged batch: what a face redraws from
// (10 times a second, say) between the Programmed events, which come only when the
// whole percentage moves. Latest from any thread, never blocking; Reset and Note by the
// run that owns them, under its event lock when it has one.
class ProgressFigures
{
public:
    Progress Latest() const;
    // No figures yet (a run armed).
    void Reset();
    // The figures of one batch; true when they are worth a Programmed event: the whole
    // percentage differs from the last one queued, or this is the last batch.
    bool Note(Progress progress);

private:
    // Records in the high half, the total in the low: one store, so a reader never sees
    // the records of one batch with the total of another.
    std::atomic<std::uint64_t> latest_{0};
    // The whole percentage of the last Programmed event queued, -1 for none yet.
    int queuedPercent_ = -1;
};

// The figures of the run on the engine `bl`.
Progress LatestProgress();

} // namespace Run
