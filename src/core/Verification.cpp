/*
 * Compares a board's CRC with the file's. FileCrcPlan places the image and cuts the file's flash
 * range into CRC slices. Verify judges the whole range from the board's answer, and VerifySlice
 * refines a verified result one slice at a time, keeping the first mismatch or missing answer.
 * Words and SliceWords turn the final Verification into a sentence.
 */
#include "Verification.h"

#include "Crc.h"
#include "FlashLayout.h"
#include "Hex.h"

#include <algorithm>
#include <cstdio>

FlashRange FileFlashRange(const CHexManager &hex)
{
    const FlashFigures &figures = hex.Figures();
    return {figures.Start, figures.Length, figures.Crc};
}

std::vector<FlashRange> CrcSlices(const FlashRange &whole, unsigned count, const unsigned char *image)
{
    // The slice count is clamped to [1, length / MIN_CRC_SLICE_BYTES]. A range shorter than one
    // minimum slice is never cut, and fewer than two slices yields an empty list.
    const UINT most = whole.length / MIN_CRC_SLICE_BYTES;
    const unsigned slices = unsigned(std::min<UINT>(std::max(count, 1u), std::max<UINT>(most, 1)));
    std::vector<FlashRange> out;
    // A range outside the application image is left uncut, since the slice bytes are read at start
    // - FLASH_IMAGE_BASE.
    if (slices < 2 || whole.start < FLASH_IMAGE_BASE || whole.start - FLASH_IMAGE_BASE > FLASH_IMAGE_SIZE
        || whole.length > FLASH_IMAGE_SIZE - (whole.start - FLASH_IMAGE_BASE))
        return out;
    // Whole words, so that no slice starts inside one; still no smaller than the minimum,
    // which is a multiple of 4.
    const UINT step = whole.length / slices & ~UINT(3);
    out.reserve(slices);
    for (unsigned i = 0; i < slices; ++i) {
        const UINT start = whole.start + i * step;
        // The last slice takes the remainder. Length 1000 in 3 slices gives step 332 (333 rounded
        // down to a word), so the slices are 332, 332 and 336 bytes.
        const UINT length = i + 1 == slices ? whole.start + whole.length - start : step;
        const char *bytes = reinterpret_cast<const char *>(image + (start - FLASH_IMAGE_BASE));
        out.push_back({start, length, TableCrc(bytes, length)});
    }
    return out;
}

CrcPlan FileCrcPlan(CHexManager &hex, unsigned count)
{
    // PlaceImage is called before the slice CRCs are read from VirtualFlash.
    hex.PlaceImage();
    const FlashRange whole = FileFlashRange(hex);
    return {whole, CrcSlices(whole, count, VirtualFlash)};
}

Verification Verify(const FlashRange &file, std::optional<USHORT> boardCrc, unsigned sliceCount)
{
    Verification v;
    v.file = file;
    v.boardCrc = boardCrc.value_or(0);
    // A count of 0 is treated as 1, the uncut range.
    v.sliceCount = std::max(sliceCount, 1u);
    if (file.length == 0)
        v.outcome = VerifyOutcome::EmptyRange;
    else if (!boardCrc)
        v.outcome = VerifyOutcome::NotReported;
    else
        v.outcome = *boardCrc == file.crc ? VerifyOutcome::Verified : VerifyOutcome::Differs;
    // The whole range is the one slice when it is not cut.
    if (boardCrc && v.sliceCount == 1)
        v.slicesChecked = 1;
    return v;
}

Verification VerifySlice(const Verification &sofar, unsigned index, const FlashRange &slice, bool answered,
                         std::optional<USHORT> boardCrc)
{
    Verification v = sofar;
    // Only a still-verified result is refined. An earlier mismatch or missing answer is passed on
    // unchanged, so the first failing slice is the one reported.
    if (!v.verified())
        return v;
    if (answered && boardCrc && *boardCrc == slice.crc) {
        v.slicesChecked = index;
        return v;
    }
    // Any other case records the slice and the board's CRC, 0 when none came, for Words to report.
    v.slice = SliceVerdict{index, slice, boardCrc.value_or(0)};
    if (!answered)
        v.outcome = VerifyOutcome::Unanswered;
    else if (!boardCrc)
        v.outcome = VerifyOutcome::NotReported;
    else {
        v.outcome = VerifyOutcome::Differs;
        v.slicesChecked = index;
    }
    return v;
}

std::string Verification::SliceWords() const
{
    if (!slice)
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "slice %u of %u (start 0x%08X, length %u)", slice->index, sliceCount,
                  unsigned(slice->range.start), unsigned(slice->range.length));
    return text;
}

std::string Verification::Words() const
{
    char text[256];
    switch (outcome) {
    case VerifyOutcome::Verified:
        if (sliceCount > 1)
            std::snprintf(text, sizeof text,
                          "the board's CRC 0x%04X matches the file's (start 0x%08X, length %u, and in %u slices)",
                          unsigned(boardCrc), unsigned(file.start), unsigned(file.length), sliceCount);
        else
            std::snprintf(text, sizeof text, "the board's CRC 0x%04X matches the file's (start 0x%08X, length %u)",
                          unsigned(boardCrc), unsigned(file.start), unsigned(file.length));
        break;
    case VerifyOutcome::Differs:
        // A slice mismatch only follows a whole-range match, so boardCrc here holds the whole
        // range's CRC that matched.
        if (slice) {
            std::snprintf(text, sizeof text,
                          "the board's CRC of %s is 0x%04X, the file's is 0x%04X (the whole range's CRC 0x%04X "
                          "matched)",
                          SliceWords().c_str(), unsigned(slice->boardCrc), unsigned(slice->range.crc),
                          unsigned(boardCrc));
            break;
        }
        std::snprintf(text, sizeof text, "the board's CRC is 0x%04X, the file's is 0x%04X (start 0x%08X, length %u)",
                      unsigned(boardCrc), unsigned(file.crc), unsigned(file.start), unsigned(file.length));
        break;
    case VerifyOutcome::NotReported:
        return slice ? "the board did not report a CRC for " + SliceWords() : "the board did not report a CRC";
    // Unanswered comes only from VerifySlice, which sets slice first, so SliceWords has text here.
    case VerifyOutcome::Unanswered: return "no answer to READ_CRC for " + SliceWords();
    case VerifyOutcome::EmptyRange:
        std::snprintf(text, sizeof text, "the file has no data for the application flash (start 0x%08X, length 0)",
                      unsigned(file.start));
        break;
    }
    return text;
}
