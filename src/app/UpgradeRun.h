#pragma once

#include "BootLoader.h"
#include "CommandTimings.h"
#include "Engine.h"
#include "Verification.h"

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

// The upgrade run: the one engine, the state its callbacks share with the window's
// refresh, and the callbacks themselves.

// The window's progress bar, status line and Start button, set by its constructor and
// touched only on the window's thread.
extern QProgressBar *pB;
extern QLabel *lbS;
extern QPushButton *startButton;

// Written by the callbacks on the worker thread, read by the refresh every 100 ms.
extern std::atomic<float> last_progress; // last published percentage, 0 to 100
extern std::atomic<int> status;          // one of the RunStatus codes

enum RunStatus : int {
    // Start found nothing to do: the address or the file was refused, or no socket
    // could be bound. The refresh leaves their message alone, so it stays until the
    // next Start.
    RUN_BAD_ADDRESS = -5,
    RUN_PORT_NOT_OPEN = -4,
    RUN_FILE_REFUSED = -3,
    // ERASE_FLASH, PROGRAM_FLASH or READ_CRC went unanswered, READ_CRC could not be
    // built, or the board's CRC is not the file's.
    RUN_CMD_FAILED = -2,
    RUN_NO_BOARD = -1, // READ_BOOT_INFO went unanswered
    RUN_WAITING = 0,
    RUN_ERASING = 1,
    RUN_ERASED = 2,
    RUN_PROGRAMMING = 3,
    RUN_COMPLETED = 4,
    RUN_VERIFYING = 5, // every batch acknowledged; READ_CRC asked for the board's CRC
};

constexpr USHORT BOARD_UDP_PORT = 6234;

// Installs the six callbacks below in the engine's eight event slots.
void RegisterRunCallbacks();

// Engine callbacks; they run on the worker thread. Each records the status, writes its
// lines to standard output and, where the run goes on, issues the next command.
void CB_InfoReceived(int nargs, void *args); // args: major, minor version bytes
void CB_FailedConnect(int nargs, void *args);
void CB_FailedCmd(int nargs, void *args);
void CB_FlashErased(int nargs, void *args);
void CB_LineWrited(int nargs, void *args); // args: two int32, records sent and total
void CB_ProgramCompleted(int nargs, void *args);
void CB_CrcReceived(int nargs, void *args);
