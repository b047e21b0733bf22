#pragma once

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
// whole percentage moves. Any thread; never blocks.
Progress LatestProgress();

// Inside the run, under its event lock: no figures yet (Arm), and the figures of one
// batch. NoteProgress is true when they are worth a Programmed event: the whole
// percentage differs from the last one queued, or this is the last batch.
void ResetProgress();
bool NoteProgress(Progress progress);

} // namespace Run
