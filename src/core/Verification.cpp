#include "Verification.h"

#include "Hex.h"

#include <cstdio>

FlashRange FileFlashRange(const CHexManager &hex)
{
    const FlashFigures &figures = hex.Figures();
    return {figures.Start, figures.Length, figures.Crc};
}

Verification Verify(const FlashRange &file, std::optional<USHORT> boardCrc)
{
    Verification v;
    v.file = file;
    v.boardCrc = boardCrc.value_or(0);
    if (file.length == 0)
        v.outcome = VerifyOutcome::EmptyRange;
    else if (!boardCrc)
        v.outcome = VerifyOutcome::NotReported;
    else
        v.outcome = *boardCrc == file.crc ? VerifyOutcome::Verified : VerifyOutcome::Differs;
    return v;
}

std::string Verification::Words() const
{
    char text[160];
    switch (outcome) {
    case VerifyOutcome::Verified:
        std::snprintf(text, sizeof text, "the board's CRC 0x%04X matches the file's (start 0x%08X, length %u)",
                      unsigned(boardCrc), unsigned(file.start), unsigned(file.length));
        break;
    case VerifyOutcome::Differs:
        std::snprintf(text, sizeof text, "the board's CRC is 0x%04X, the file's is 0x%04X (start 0x%08X, length %u)",
                      unsigned(boardCrc), unsigned(file.crc), unsigned(file.start), unsigned(file.length));
        break;
    case VerifyOutcome::NotReported: return "the board did not report a CRC";
    case VerifyOutcome::EmptyRange:
        std::snprintf(text, sizeof text, "the file has no data for the application flash (start 0x%08X, length 0)",
                      unsigned(file.start));
        break;
    }
    return text;
}
