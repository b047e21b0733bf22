#include "UpgradeRun.h"

#include "BootloaderVersion.h"
#include "Run.h"
#include "RunOutcome.h"

#include <cmath>
#include <cstdint>
#include <iostream>

QProgressBar *pB = nullptr;
QLabel *lbS = nullptr;
QPushButton *startButton = nullptr;

std::atomic<float> last_progress{0.0f};
std::atomic<int> status{RUN_WAITING};

namespace {

// The window's status for a run that ended so; the table of outcomes decides.
int StatusOfEnd(Outcome outcome)
{
    if (UpgradedInWindow(outcome))
        return RUN_COMPLETED;
    RunResult result;
    result.outcome = outcome;
    return StatusOf(result) == ExitStatus::NoBoard ? RUN_NO_BOARD : RUN_CMD_FAILED;
}

void Publish(std::uint32_t actual, std::uint32_t total)
{
    if (total == 0)
        return;
    const double percent = actual * 100.0 / total;
    // Changes of a tenth of a percent or less are not worth a refresh.
    if (std::fabs(percent - static_cast<double>(last_progress.load())) > 0.1)
        last_progress = static_cast<float>(percent);
}

// The run's listener: on the worker thread (on the window's, for a watchdog end), so it
// only stores.
void OnRunEvent(const Run::Event &event)
{
    switch (event.kind()) {
    case Run::Event::Connected: status = RUN_ERASING; break;
    case Run::Event::Erased: status = RUN_ERASED; break;
    case Run::Event::Programmed: {
        const auto &programmed = event.As<Run::Step::Programmed>();
        status = RUN_PROGRAMMING;
        Publish(programmed.records, programmed.total);
        break;
    }
    case Run::Event::Completed: break;
    case Run::Event::Verifying: status = RUN_VERIFYING; break;
    case Run::Event::Compared: break; // not in the window's chain
    case Run::Event::Ended: status = StatusOfEnd(event.As<Run::Step::Ended>().outcome); break;
    }
}

void PrintEnd(const Run::Step::Ended &event)
{
    switch (StatusOfEnd(event.outcome)) {
    case RUN_COMPLETED:
        // The window's run counts every acknowledged batch as upgraded; it only says so.
        if (event.verification && event.verification->outcome == VerifyOutcome::NotReported)
            std::cout << std::endl << "The board did not report a CRC: the upgrade is not verified" << std::endl;
        std::cout << std::endl
                  << std::endl
                  << "FIRMWARE SUCCESSFULLY UPGRADED" << std::endl
                  << "Power Cycle the board" << std::endl;
        break;
    case RUN_NO_BOARD: std::cout << std::endl << "Unable to connect to the board" << std::endl; break;
    default:
        if (event.verification)
            std::cout << std::endl << "Firmware verification failed: " << event.verification->Words();
        std::cout << std::endl << "Something went wrong in firmware upgrade process" << std::endl;
        break;
    }
}

void Print(const Run::Event &event)
{
    switch (event.kind()) {
    case Run::Event::Connected: {
        const auto &connected = event.As<Run::Step::Connected>();
        std::cout << std::endl
                  << "Conected to Bootloader ver info " << VersionText(connected.major, connected.minor) << std::endl;
        std::cout << "Erasing flash..." << std::endl;
        break;
    }
    case Run::Event::Erased: std::cout << "Flash erased, starting firmware download..." << std::endl; break;
    case Run::Event::Ended: PrintEnd(event.As<Run::Step::Ended>()); break;
    case Run::Event::Programmed:
    case Run::Event::Completed:
    case Run::Event::Verifying:
    case Run::Event::Compared: break;
    }
}

} // namespace

void ListenToRun()
{
    Run::Listen(OnRunEvent);
}

void ArmUpgradeRun()
{
    Run::Arm(Run::Timings{}, Run::Chain::UpgradeVerified, FileCrcPlan(bl.HexManager, DEFAULT_CRC_SLICES));
}

void PrintRunEvents()
{
    while (const std::optional<Run::Event> event = Run::TakeEvent())
        Print(*event);
}

void StopUpgradeRun()
{
    bl.ShutdownThread();
    // Whatever the worker raised up to its last pass, so that the output is complete.
    PrintRunEvents();
    bl.ClosePort();
    Run::Release();
}
