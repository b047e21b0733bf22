/*
 * Turns the engine's raw (nargs, args) callbacks into typed calls on the engine's session: each
 * decodes its payload, if any, and forwards it. RegisterCallbacks binds nine engine events, and
 * the three no-answer events share CB_FailedCmd.
 */
#include "RunCallbacks.h"

#include "Engine.h"
#include "Session.h"

#include <cstdint>
#include <cstring>
#include <optional>

// The engine's (nargs, args) as the session's events; the logic is the session's.

void CB_InfoReceived(int nargs, void *args)
{
    const auto *version = static_cast<const unsigned char *>(args);
    // Fewer than two bytes or a null buffer counts as an answer without a version, and the session
    // then gets zeros.
    const bool present = nargs >= 2 && version;
    Run::EngineSession().BootInfo(present, present ? version[0] : 0, present ? version[1] : 0);
}

void CB_FailedConnect(int, void *)
{
    Run::EngineSession().NoAnswer(READ_BOOT_INFO);
}

// The engine raises a no-answer for its last command sent, never READ_BOOT_INFO here.
void CB_FailedCmd(int, void *)
{
    Run::EngineSession().NoAnswer(bl.LastSentCommand);
}

void CB_FlashErased(int, void *)
{
    Run::EngineSession().Erased();
}

void CB_LineWrited(int nargs, void *args)
{
    // Eight bytes hold two int32 counts, for example 40 records sent of 200. memcpy reads them
    // without assuming the engine's buffer is aligned for int32.
    if (nargs < 8 || !args)
        return;
    std::int32_t counts[2] = {};
    std::memcpy(counts, args, sizeof counts);
    Run::EngineSession().Programmed(counts[0], counts[1]);
}

void CB_ProgramCompleted(int, void *)
{
    Run::EngineSession().ProgramCompleted();
}

void CB_CrcReceived(int, void *)
{
    USHORT crc = 0;
    // When bl.ReportedCrc returns false, the session gets no CRC rather than the 0 that crc starts
    // at.
    Run::EngineSession().CrcAnswer(bl.ReportedCrc(&crc) ? std::optional<USHORT>(crc) : std::nullopt);
}

void Run::RegisterCallbacks()
{
    bl.RegisterCallback(ON_READ_BOOT_INFO, CB_InfoReceived);
    bl.RegisterCallback(ON_READ_BOOT_INFO_NOACK, CB_FailedConnect);
    bl.RegisterCallback(ON_ERASE_FLASH_NOACK, CB_FailedCmd);
    bl.RegisterCallback(ON_READ_CRC_NOACK, CB_FailedCmd);
    bl.RegisterCallback(ON_PROGRAM_FLASH_NOACK, CB_FailedCmd);
    bl.RegisterCallback(ON_ERASE_FLASH, CB_FlashErased);
    bl.RegisterCallback(ON_PROGRAM_FLASH, CB_LineWrited);
    bl.RegisterCallback(ON_PROGRAM_FLASH_COMPLETED, CB_ProgramCompleted);
    bl.RegisterCallback(ON_READ_CRC, CB_CrcReceived);
}
