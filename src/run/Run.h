#pragma once

#include "RunEvent.h"
#include "RunTimings.h"
#include "Verification.h"

#include <chrono>
#include <optional>

// The upgrade run both one-board faces drive, on the one engine `bl`: thin forwards to
// its session (Run::EngineSession(), Session.h), which a many-board face makes one of
// per board instead. A face, on its main thread:
//   Listen(...)                    once, before its first run
//   Arm(...)                       with the file loaded and the port open
//   bl.CreateRxTxThread(); Connect();
//   TakeEvent() / WaitEvent(...)   until an Ended event; Watch(now) between them
//   bl.ShutdownThread(); Release();
// The engine's callbacks (RunCallbacks.h) run on its worker and pass the engine's events
// to the session, which chains the commands; nothing on the worker prints or waits for
// the main thread.
namespace Run {

// Installs the face's listener for every later event (null: none). Main thread, while
// no worker runs.
void Listen(Listener listener);

// Registers the engine callbacks and sets up a run of `chain`: its timings, the file's
// range and slices that READ_CRC is checked against (FileCrcPlan), an empty queue, no
// progress and nothing left armed in the engine by an earlier run; the phase is then
// Connecting. Main thread, before the worker starts; never sends. A face may run again
// (another attempt) by arming again once the earlier run's worker has stopped and it
// was released.
void Arm(const Timings &timings, Chain chain, const CrcPlan &plan);
// Sends READ_BOOT_INFO with the connect timing and starts the watchdog's clock. Main
// thread, after the worker has started; false when the engine armed nothing.
bool Connect();

// Ends the run for the callbacks (an interrupted run): from now on they ignore whatever
// the engine raises and chain no further command; one already past its phase check may
// still send its own, so stop the worker next. Any thread.
void Finish();
// Back to Idle once the run's worker has stopped (bl.ShutdownThread() returned). Main thread.
void Release();

Phase CurrentPhase();

// The oldest queued event, or nothing at once. Main thread; never blocks.
std::optional<Event> TakeEvent();
// The oldest queued event, waiting up to `timeout` for one. Main thread.
std::optional<Event> WaitEvent(std::chrono::milliseconds timeout);

} // namespace Run
