#pragma once

#include "BootLoaderTypes.h"

#include <optional>
#include <string>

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

enum class VerifyOutcome {
    Verified,    // the board's CRC of the range is the file's
    Differs,     // the board holds something else
    NotReported, // the READ_CRC answer carried no CRC
    EmptyRange,  // nothing of the file is in the range: nothing to compare
};

struct Verification
{
    VerifyOutcome outcome = VerifyOutcome::NotReported;
    FlashRange file;
    USHORT boardCrc = 0; // meaningful for Verified and Differs
    bool verified() const { return outcome == VerifyOutcome::Verified; }
    // What was found, without a verdict word: front ends put their own before it,
    // e.g. "the board's CRC is 0x1234, the file's is 0xABCD (start 0x9D000000, length 4096)".
    std::string Words() const;
};

// The one verdict on a READ_CRC answer: `boardCrc` is the CRC the answer carried, or
// nothing. A zero-length range is never verified, whatever the board answered.
Verification Verify(const FlashRange &file, std::optional<USHORT> boardCrc);
