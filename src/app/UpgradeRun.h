#pragma once

#include "BootLoader.h"
#include "CommandTimings.h"
#include "DefaultPort.h"
#include "Engine.h"
#include "RunCallbacks.h"
#include "Verification.h"

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

// The window's face of the shared run: the state its refresh shows, set from the run's
// events on the worker thread, and the console lines, printed on the window's thread.

// The window's progress bar, status line and Start button, set by its constructor and
// touched only on the window's thread.
extern QProgressBar *pB;
extern QLabel *lbS;
extern QPushButton *startButton;

// Written from the run's events on the worker thread, read by the refresh every 100 ms.
extern std::atomic<float> last_progress; // last published percentage, 0 to 100
extern std::atomic<int> status;          // one of the RunStatus codes

enum RunStatus : int {
    // Start found nothing to do: the address or the file was refused, or no socket
    // could be bound. The refresh leaves their message alone, so it stays until the
    // next Start.
    RUN_BAD_ADDRESS = -5,
    RUN_PORT_NOT_OPEN = -4,
    RUN_FILE_REFUSED = -3,
    // ERASE_FLASH, PROGRAM_FLASH or READ_CRC went unanswered (or the run went quiet),
    // READ_CRC could not be built, or the board's CRC is not the file's.
    RUN_CMD_FAILED = -2,
    RUN_NO_BOARD = -1, // READ_BOOT_INFO went unanswered (or the board went quiet)
    RUN_WAITING = 0,
    RUN_ERASING = 1,
    RUN_ERASED = 2,
    RUN_PROGRAMMING = 3,
    RUN_COMPLETED = 4,
    RUN_VERIFYING = 5, // every batch acknowledged; READ_CRC asked for the board's CRC
};

constexpr USHORT BOARD_UDP_PORT = DEFAULT_BOOTLOADER_PORT;

// Hooks `status` and `last_progress` to the run's events. The window's constructor.
void ListenToRun();
// Sets up an upgrade with the window's fixed tries, verified against the loaded file's
// range. Start, with the file loaded and the port open, before the worker starts.
void ArmUpgradeRun();
// Prints the console lines of the queued events, oldest first. Window thread.
void PrintRunEvents();
// Stops the worker (waiting for it), prints what it left queued and closes the port:
// the run is over. Window thread; does nothing more when it already is.
void StopUpgradeRun();
