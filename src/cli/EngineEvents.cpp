/*
 * Turns the boot-loader engine's callbacks, which run on its worker thread, into EngineEvent
 * values that the main thread takes from a mutex-guarded queue with a timeout. One atomic phase is
 * shared by the callbacks: each advances it with a compare-and-swap from the phase its command
 * belongs to, so the first answer for a step moves the run on, and a duplicated or late answer
 * finds the phase already changed and does nothing. ArmEngine must run before the worker starts.
 * The chain it stores decides whether boot info leads to ERASE_FLASH or straight to READ_CRC, and
 * whether the end of programming leads to READ_CRC or to Finished.
 */
#include "EngineEvents.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Unbounded FIFO between the worker, which pushes, and the main thread, which waits; events keep
// their push order.
class EventQueue
{
public:
    void Push(EngineEvent event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        }
        // The notify comes after the lock is released, so the woken main thread can take the mutex
        // at once.
        ready_.notify_one();
    }

    std::optional<EngineEvent> Wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wakeups and returns at once if events are already queued;
        // false means the timeout passed with the queue still empty.
        if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); }))
            return std::nullopt;
        const EngineEvent event = events_.front();
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<EngineEvent> events_;
};

EventQueue events;
// Starts as Finished, so a callback that arrives before ArmEngine matches no phase and is ignored.
std::atomic<RunPhase> phase{RunPhase::Finished};
// Written by the worker on each PROGRAM_FLASH answer and read by the main thread through
// ProgrammedRecords.
std::atomic<std::uint32_t> programmed{0};
// The whole percentage of the last Programmed event; worker thread only once it runs.
int programmedPercent = -1;
// Set by ArmEngine before the worker starts, only read afterwards.
std::atomic<RunChain> chain{RunChain::Upgrade};
EngineTimings timings{CommandTimings::EraseFlash, CommandTimings::ProgramFlash, CommandTimings::ReadCrc};

// Changes the phase only if it still equals `from`; false means another callback or FinishPhases
// got there first, e.g. a second ON_ERASE_FLASH finds Programming and starts nothing.
bool Advance(RunPhase from, RunPhase to)
{
    RunPhase expected = from;
    return phase.compare_exchange_strong(expected, to);
}

// Callbacks: all run on the engine's worker thread.

void SendCrcRequest()
{
    // If READ_CRC cannot be sent, the run ends here: Finished makes any later CRC answer or no-ack
    // be ignored, and CrcNotSent tells the main thread why.
    if (!SendTimed(READ_CRC, timings.crc)) {
        phase = RunPhase::Finished;
        events.Push({EngineEvent::CrcNotSent});
    }
}

void CB_InfoReceived(int nargs, void *args)
{
    const bool compare = chain == RunChain::Compare;
    if (!Advance(RunPhase::Connecting, compare ? RunPhase::Verifying : RunPhase::Erasing))
        return;
    const auto *version = static_cast<const unsigned char *>(args);
    // The version bytes are read only when at least two arrived; otherwise Connected carries 0 and
    // 0.
    const bool present = nargs >= 2 && version;
    events.Push({EngineEvent::Connected, present ? version[0] : 0u, present ? version[1] : 0u});
    if (compare)
        SendCrcRequest();
    else
        SendTimed(ERASE_FLASH, timings.erase);
}

void CB_ProgramCompleted(int, void *)
{
    const bool verify = chain == RunChain::UpgradeVerified;
    // In the verified chain, the phase reaches Verifying before READ_CRC is sent, so
    // CB_CrcReceived's Verifying-to-Finished step can succeed; Completed is queued first, so the
    // main thread sees it before any CRC event.
    if (!Advance(RunPhase::Programming, verify ? RunPhase::Verifying : RunPhase::Finished))
        return;
    events.Push({EngineEvent::Completed});
    if (verify)
        SendCrcRequest();
}

void CB_FlashErased(int, void *)
{
    if (!Advance(RunPhase::Erasing, RunPhase::Programming))
        return;
    events.Push({EngineEvent::Erased});
    // A file with no record to send ends the way the engine ends programming.
    if (!SendTimed(PROGRAM_FLASH, timings.program))
        CB_ProgramCompleted(0, nullptr);
}

void CB_LineWrited(int nargs, void *args)
{
    // The 8 bytes hold two 32-bit counts, records acknowledged and total records; a shorter
    // argument, or a call outside Programming, is dropped.
    if (phase != RunPhase::Programming || nargs < 8 || !args)
        return;
    std::int32_t progress[2] = {};
    // memcpy copies the counts without assuming that args is aligned for int32_t.
    std::memcpy(progress, args, sizeof progress);
    // Negative counts are clamped to 0.
    const std::uint32_t records = static_cast<std::uint32_t>(progress[0] < 0 ? 0 : progress[0]);
    const std::uint32_t total = static_cast<std::uint32_t>(progress[1] < 0 ? 0 : progress[1]);
    programmed = records;
    // The main thread is woken only when there is something new to show: each whole
    // percent once, and the last batch; between them it reads the figures above.
    const int percent = total ? int(records * 100.0 / total) : 100;
    // With total 250, records 2 gives 0% and 3 gives 1%, so the third answer is pushed and the
    // second is not; records equal to total are always pushed, and total 0 counts as 100%.
    if (percent == programmedPercent && records < total)
        return;
    programmedPercent = percent;
    events.Push({EngineEvent::Programmed, records});
}

void CB_CrcReceived(int, void *)
{
    if (!Advance(RunPhase::Verifying, RunPhase::Finished))
        return;
    USHORT crc = 0;
    const bool reported = bl.ReportedCrc(&crc);
    // a = 0 tells the main thread that the answer carried no CRC, and b is then 0.
    events.Push({EngineEvent::CrcAnswer, reported ? 1u : 0u, reported ? crc : 0u});
}

// A no-ack counts only in the phase of the command it answers: a READ_BOOT_INFO no-ack that
// arrives after erasing began finds Erasing and is dropped.
void Failure(RunPhase in, EngineEvent::Kind kind)
{
    if (Advance(in, RunPhase::Finished))
        events.Push({kind});
}

void CB_FailedConnect(int, void *)
{
    Failure(RunPhase::Connecting, EngineEvent::NoBootInfo);
}
void CB_FailedErase(int, void *)
{
    Failure(RunPhase::Erasing, EngineEvent::NoErase);
}
void CB_FailedProgram(int, void *)
{
    Failure(RunPhase::Programming, EngineEvent::NoProgram);
}
void CB_FailedVerify(int, void *)
{
    Failure(RunPhase::Verifying, EngineEvent::NoCrc);
}

} // namespace

void ArmEngine(const EngineTimings &t, RunChain c)
{
    bl.RegisterCallback(ON_READ_BOOT_INFO, CB_InfoReceived);
    bl.RegisterCallback(ON_READ_BOOT_INFO_NOACK, CB_FailedConnect);
    bl.RegisterCallback(ON_ERASE_FLASH, CB_FlashErased);
    bl.RegisterCallback(ON_ERASE_FLASH_NOACK, CB_FailedErase);
    bl.RegisterCallback(ON_PROGRAM_FLASH, CB_LineWrited);
    bl.RegisterCallback(ON_PROGRAM_FLASH_NOACK, CB_FailedProgram);
    bl.RegisterCallback(ON_PROGRAM_FLASH_COMPLETED, CB_ProgramCompleted);
    bl.RegisterCallback(ON_READ_CRC, CB_CrcReceived);
    bl.RegisterCallback(ON_READ_CRC_NOACK, CB_FailedVerify);
    // The callbacks, timings and chain are set and the progress is reset before Connecting is
    // stored last, because Connecting is what lets CB_InfoReceived and CB_FailedConnect act.
    timings = t;
    chain = c;
    programmed = 0;
    // -1 matches no percentage, so the first PROGRAM_FLASH answer is always pushed.
    programmedPercent = -1;
    phase = RunPhase::Connecting;
}

bool SendTimed(char command, const CommandTiming &timing)
{
    return bl.SendCommand(command, timing.tries, timing.delayMs);
}

std::optional<EngineEvent> NextEngineEvent(std::chrono::milliseconds timeout)
{
    return events.Wait(timeout);
}

std::uint32_t ProgrammedRecords()
{
    return programmed;
}

RunPhase CurrentPhase()
{
    return phase;
}

void FinishPhases()
{
    // An unconditional store: every later Advance fails, and CB_LineWrited stops pushing.
    phase = RunPhase::Finished;
}
