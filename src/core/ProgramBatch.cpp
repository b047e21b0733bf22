#include "ProgramBatch.h"

#include "BootLoaderTypes.h"
#include "FrameCodec.h"
#include "Hex.h"

#include <cstring>

namespace {
// Text-line bound handed to the HEX manager for each record, and the scratch a
// record is converted into before it is known to fit in the frame being built.
constexpr UINT HEX_LINE_LIMIT = 995;
// A line of at most HEX_LINE_LIMIT - 1 characters, colon included.
constexpr std::size_t MAX_RECORD_BYTES = (HEX_LINE_LIMIT - 2) / 2;
// The first record of a frame always fits, even stuffed throughout, so a frame is
// never refused for its size and the end of the file is the only way to get none.
static_assert(1 + MAX_RECORD_BYTES + 2 <= TX_BUFFER_SIZE);
static_assert(2 + 2 * (1 + MAX_RECORD_BYTES + 2) <= TX_BUFFER_SIZE);
} // namespace

std::size_t AppendProgramBatch(CHexManager &hex, AddressBase &boardBase, char *staging, std::size_t stagingCap,
                               std::size_t buffLen, std::size_t frameCap)
{
    char record[MAX_RECORD_BYTES + 1];
    const AddressBase start = boardBase;
    AddressBase base = start;
    bool leadingData = false;
    std::size_t records = 0;
    // Kept as records are added, so the frame's size is known without encoding it.
    std::size_t stuffed = StuffedLength(staging, buffLen);
    for (std::size_t call = 0; call < RECORDS_PER_FRAME; ++call) {
        const USHORT n = hex.GetNextHexRecord(record, HEX_LINE_LIMIT);
        if (n == 0) {
            if (call == 0)
                return 0; // nothing left: programming is complete
            continue;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(record);
        const AddressBase after = n >= 4 ? base.After(bytes[3], bytes + 4, n - 4u) : base;
        // Whole records only, and never more than the staging buffer (payload plus
        // CRC) or the stuffed frame can hold: a record that does not fit waits for
        // the next frame.
        const std::size_t recordStuffed = StuffedLength(record, n);
        bool fits = buffLen + n + 2 <= stagingCap;
        if (fits) {
            std::memcpy(&staging[buffLen], record, n);
            fits = FrameFits(staging, buffLen + n, stuffed + recordStuffed, frameCap);
        }
        // A frame that is resent when its answer is lost is applied again by the board.
        // Data records at its head are then placed with the base the frame left behind,
        // so a frame that starts with data must leave the base as it found it.
        const bool repeatable = !(leadingData && after != start);
        if (!fits || !repeatable) {
            hex.UngetHexRecord();
            break;
        }
        if (records == 0)
            leadingData = static_cast<unsigned char>(record[3]) == 0x00;
        base = after;
        buffLen += n;
        stuffed += recordStuffed;
        ++records;
    }
    if (records == 0)
        return 0;
    boardBase = base;
    return buffLen;
}
