#pragma once

#include "BootLoaderTypes.h"

#include <optional>
#include <string>
#include <vector>

class CHexManager;

// The programmed range of a file and the CRC of its flash image: what READ_CRC sends.
struct FlashRange
{
    UINT start = 0;
    UINT length = 0;
    USHORT crc = 0;
};

// The range and CRC of the loaded file, as computed at load: nothing is read or moved, so
// any thread may ask while an engine worker hands the file out.
FlashRange FileFlashRange(const CHexManager &hex);

// One CRC-16 of the whole range lets a board whose flash differs at random pass once in
// 65,536. After it the range is asked again in slices, each its own READ_CRC: K slices
// leave 2^-16K, so the default of 4 leaves 2^-64. A slice is never shorter than
// MIN_CRC_SLICE_BYTES (a smaller range is one slice, the whole range itself), and slices
// start on whole words from the range's start, the last one taking what is left.
constexpr unsigned DEFAULT_CRC_SLICES = 4;
constexpr unsigned MAX_CRC_SLICES = 64;
constexpr UINT MIN_CRC_SLICE_BYTES = 256;

// The slices of `whole` that READ_CRC is asked for, each with the CRC of `image` (the
// flash image, offset 0 at FLASH_IMAGE_BASE) over it, in address order. `count` slices
// where they are no smaller than MIN_CRC_SLICE_BYTES, fewer otherwise; a single slice is
// the whole range, which is asked anyway, so then the list is empty.
std::vector<FlashRange> CrcSlices(const FlashRange &whole, unsigned count, const unsigned char *image);

// What the board is checked against: the file's range, then its slices.
struct CrcPlan
{
    FlashRange whole;
    std::vector<FlashRange> slices; // empty: the whole range only
    unsigned SliceCount() const { return slices.empty() ? 1u : unsigned(slices.size()); }
};

// The plan for the loaded file, cut into `count` slices (as CrcSlices does). Puts the
// file's image in VirtualFlash again to read it; the hand-out is left where it was.
CrcPlan FileCrcPlan(CHexManager &hex, unsigned count);

enum class VerifyOutcome {
    Verified,    // the board's CRC of the range is the file's
    Differs,     // the board holds something else
    NotReported, // the READ_CRC answer carried no CRC
    EmptyRange,  // nothing of the file is in the range: nothing to compare
    Unanswered,  // a slice's READ_CRC went unanswered after the whole range was answered
};

// The slice a verdict is about: the first whose CRC was another than the file's or was
// not reported, or whose READ_CRC went unanswered.
struct SliceVerdict
{
    unsigned index = 0; // from 1
    FlashRange range;   // its start, length and the file's CRC of it
    USHORT boardCrc = 0;
};

struct Verification
{
    VerifyOutcome outcome = VerifyOutcome::NotReported;
    FlashRange file;
    USHORT boardCrc = 0; // the whole range's; meaningful for Verified and Differs
    // The slices the range was checked in (1: the whole range only), and how many of
    // them the board's CRC was compared for: all of them when verified.
    unsigned sliceCount = 1;
    unsigned slicesChecked = 0;
    std::optional<SliceVerdict> slice; // none when the whole range decided
    bool verified() const { return outcome == VerifyOutcome::Verified; }
    // What was found, without a verdict word: front ends put their own before it,
    // e.g. "the board's CRC is 0x1234, the file's is 0xABCD (start 0x9D000000, length 4096)".
    std::string Words() const;
    // "slice 2 of 4 (start 0x9D000400, length 1024)", or empty when no slice is named.
    std::string SliceWords() const;
};

// The one verdict on a READ_CRC answer: `boardCrc` is the CRC the answer carried, or
// nothing. A zero-length range is never verified, whatever the board answered. Checked
// in `sliceCount` slices, the whole range counting as the one slice when it is 1.
Verification Verify(const FlashRange &file, std::optional<USHORT> boardCrc, unsigned sliceCount = 1);
// The verdict once slice `index` (from 1) of a range that verified so far was answered
// with `boardCrc` (or without a CRC), or went unanswered (`answered` false): still
// verified while it matches, else about that slice.
Verification VerifySlice(const Verification &sofar, unsigned index, const FlashRange &slice, bool answered,
                         std::optional<USHORT> boardCrc);
