#pragma once

// The engine's callbacks for a run, registered by Run::Arm. They run on the engine's
// worker thread and hand each event to the engine's session (Run::EngineSession()), as
// its LinkEvents: it acts only in its own phase (a duplicated or late answer changes
// nothing), raises its event (the face's listener, then the queue) and, where the run
// goes on, issues the next command of the run's chain. None prints or waits.
void CB_InfoReceived(int nargs, void *args);     // ON_READ_BOOT_INFO; args: major, minor version bytes
void CB_FailedConnect(int nargs, void *args);    // ON_READ_BOOT_INFO_NOACK
void CB_FailedCmd(int nargs, void *args);        // ON_ERASE_FLASH_NOACK, ON_PROGRAM_FLASH_NOACK, ON_READ_CRC_NOACK
void CB_FlashErased(int nargs, void *args);      // ON_ERASE_FLASH
void CB_LineWrited(int nargs, void *args);       // ON_PROGRAM_FLASH; args: two int32, records sent and total
void CB_ProgramCompleted(int nargs, void *args); // ON_PROGRAM_FLASH_COMPLETED
void CB_CrcReceived(int nargs, void *args);      // ON_READ_CRC; the answer is still in bl.RxData

namespace Run {
// Installs the callbacks above in the engine's nine event slots. Before the worker starts.
void RegisterCallbacks();
} // namespace Run
