#include "FirmwareFrames.h"

#include "FrameCodec.h"
#include "Hex.h"
#include "ProgramBatch.h"

namespace Loop {

std::shared_ptr<const FirmwareFrames> FirmwareFrames::Build(CHexManager &hex, std::string *error)
{
    const auto fail = [error](const char *why) {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!hex.ResetHexFilePointer())
        return fail("no firmware file is loaded");

    auto frames = std::make_shared<FirmwareFrames>();
    // Room for the usual case, so that a large file is not copied as it grows: about
    // half the text's bytes are records, a few more are stuffed, frames are mostly full.
    const std::size_t text = hex.LoadedBytes().Size;
    frames->Bytes.reserve(text / 2 + text / 16 + TX_BUFFER_SIZE);
    frames->Entries.reserve(hex.HexTotalLines / RECORDS_PER_FRAME + 1);
    // The engine's own buffers and rule, so that the bytes are the engine's.
    char staging[TX_BUFFER_SIZE];
    char frame[TX_BUFFER_SIZE];
    AddressBase base; // programming starts on a freshly erased board
    for (;;) {
        staging[0] = static_cast<char>(PROGRAM_FLASH);
        const std::size_t payload = AppendProgramBatch(hex, base, staging, sizeof staging, 1, sizeof frame);
        if (payload == 0)
            break;
        std::uint16_t length = 0;
        if (!EncodeFrame(staging, payload, sizeof staging, frame, sizeof frame, length))
            return fail("a PROGRAM_FLASH frame does not fit the frame buffer");
        Entry e;
        e.offset = frames->Bytes.size();
        e.length = length;
        e.records = hex.HexCurrLineNo;
        frames->Bytes.insert(frames->Bytes.end(), frame, frame + length);
        frames->Entries.push_back(e);
    }
    if (frames->Entries.empty())
        return fail("the firmware file gives no PROGRAM_FLASH frame");
    frames->Total = hex.HexTotalLines;
    const FlashFigures &figures = hex.Figures();
    frames->Start = figures.Start;
    frames->Length = figures.Length;
    frames->Crc = figures.Crc;
    return frames;
}

} // namespace Loop
