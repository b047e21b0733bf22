#pragma once

#include "BootLoaderTypes.h"

#include <cstdint>
#include <optional>

namespace Run {

// The board's side of one run, as the run's chain drives it: the commands it arms, each
// with its tries and delay. The window's engine `bl` is one such link; every board of a
// many-board run has a link of its own, driven by one event loop.
class Link
{
public:
    virtual ~Link() = default;

    // As CBootLoader::SendCommand: true when a frame was armed, false when nothing will be
    // sent. PROGRAM_FLASH starts the file's batches from the first record; each answered
    // batch makes the link send the next one itself.
    virtual bool SendCommand(char cmd, USHORT tries, USHORT delayMs) = 0;
    // READ_CRC for a range of the caller's, as CBootLoader::SendCrcRequest.
    virtual bool SendCrcRequest(UINT start, UINT length, USHORT crc, USHORT tries, USHORT delayMs) = 0;
    // Nothing left armed, and no no-answer pending, from an earlier run of this link.
    virtual void StopTxRetries() = 0;
    // Tries made and allowed of the command being sent, as CBootLoader::GetProgress.
    virtual void GetProgress(int *sent, int *tries) = 0;
};

// What a link tells its run: one call per engine event, on the link's thread (the
// engine's worker for `bl`; the event loop's thread for a board's own link). A call may
// arm the next command on the same link.
class LinkEvents
{
public:
    virtual ~LinkEvents() = default;

    // ON_READ_BOOT_INFO; `present`: the answer carried the two version bytes.
    virtual void BootInfo(bool present, unsigned char major, unsigned char minor) = 0;
    // ON_ERASE_FLASH.
    virtual void Erased() = 0;
    // ON_READ_CRC, with the CRC the answer reports after its command byte, if any.
    virtual void CrcAnswer(std::optional<USHORT> crc) = 0;
    // ON_PROGRAM_FLASH: records sent so far and records in the file.
    virtual void Programmed(std::int32_t records, std::int32_t total) = 0;
    // ON_PROGRAM_FLASH_COMPLETED.
    virtual void ProgramCompleted() = 0;
    // The NOACK events: the tries of `command` (READ_BOOT_INFO, ERASE_FLASH, READ_CRC or
    // PROGRAM_FLASH) ran out unanswered.
    virtual void NoAnswer(BYTE command) = 0;
};

} // namespace Run
