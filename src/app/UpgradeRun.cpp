#include "UpgradeRun.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

QProgressBar *pB = nullptr;
QLabel *lbS = nullptr;
QPushButton *startButton = nullptr;

std::atomic<float> last_progress{0.0f};
std::atomic<int> status{RUN_WAITING};

namespace {
// What the last READ_CRC asked the board to check; worker thread only.
FlashRange sentRange;

void ReportUpgraded()
{
    status = RUN_COMPLETED;
    std::cout << std::endl
              << std::endl
              << "FIRMWARE SUCCESSFULLY UPGRADED" << std::endl
              << "Power Cycle the board" << std::endl;
    bl.ClosePort();
}

void ReportFailed()
{
    status = RUN_CMD_FAILED;
    std::cout << std::endl << "Something went wrong in firmware upgrade process" << std::endl;
    bl.ClosePort();
}
} // namespace

void RegisterRunCallbacks()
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

void CB_InfoReceived(int nargs, void *args)
{
    status = RUN_ERASING;
    unsigned major = 0;
    unsigned minor = 0;
    if (nargs >= 2 && args) {
        const auto *version = static_cast<const unsigned char *>(args);
        major = version[0];
        minor = version[1];
    }
    // Hexadecimal stays selected on std::cout afterwards; nothing else prints numbers.
    std::cout << std::endl << "Conected to Bootloader ver info " << std::hex << major << ":" << minor << std::endl;
    std::cout << "Erasing flash..." << std::endl;
    bl.SendCommand(ERASE_FLASH, CommandTimings::EraseFlash.tries, CommandTimings::EraseFlash.delayMs);
}

void CB_FlashErased(int, void *)
{
    status = RUN_ERASED;
    std::cout << "Flash erased, starting firmware download..." << std::endl;
    // No record at the start of the file: there is nothing to program, and the run
    // ends the way the engine ends it after the last batch.
    if (!bl.SendCommand(PROGRAM_FLASH, CommandTimings::ProgramFlash.tries, CommandTimings::ProgramFlash.delayMs))
        CB_ProgramCompleted(0, nullptr);
}

void CB_LineWrited(int nargs, void *args)
{
    status = RUN_PROGRAMMING;
    if (nargs < 8 || !args)
        return;
    std::int32_t counts[2];
    std::memcpy(counts, args, sizeof counts);
    const std::int32_t actual = counts[0];
    const std::int32_t total = counts[1];
    if (total <= 0)
        return;
    const double percent = actual * 100.0 / total;
    // Changes of a tenth of a percent or less are not worth a refresh.
    if (std::fabs(percent - static_cast<double>(last_progress.load())) > 0.1)
        last_progress = static_cast<float>(percent);
}

// Every batch was acknowledged, but an acknowledgement carries no sequence number: a
// late answer to one batch can pass for the answer to the next. Only the board's own
// CRC of the programmed range shows that it holds the file, so success waits for it.
void CB_ProgramCompleted(int, void *)
{
    status = RUN_VERIFYING;
    sentRange = FileFlashRange(bl.HexManager);
    if (!bl.SendCommand(READ_CRC, CommandTimings::ReadCrc.tries, CommandTimings::ReadCrc.delayMs))
        ReportFailed();
}

void CB_CrcReceived(int, void *)
{
    USHORT reported = 0;
    const bool any = bl.ReportedCrc(&reported);
    const Verification verification = Verify(sentRange, any ? std::optional<USHORT>(reported) : std::nullopt);
    switch (verification.outcome) {
    case VerifyOutcome::Verified: ReportUpgraded(); break;
    case VerifyOutcome::NotReported:
        // The window's run counts every acknowledged batch as upgraded; it only says so.
        std::cout << std::endl << "The board did not report a CRC: the upgrade is not verified" << std::endl;
        ReportUpgraded();
        break;
    case VerifyOutcome::Differs:
    case VerifyOutcome::EmptyRange:
        std::cout << std::endl << "Firmware verification failed: " << verification.Words();
        ReportFailed();
        break;
    }
}

void CB_FailedConnect(int, void *)
{
    status = RUN_NO_BOARD;
    std::cout << std::endl << "Unable to connect to the board" << std::endl;
    bl.ClosePort();
}

void CB_FailedCmd(int, void *)
{
    ReportFailed();
}
