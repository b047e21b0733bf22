/*
 * Forwards each BoardPort call to the process-wide engine `bl` or to the shared run's functions,
 * so BoardRun can drive a board without touching either. Open prepares the engine's port, Connect
 * starts its worker, and Close takes them down in reverse before releasing the shared run.
 */
#include "EnginePort.h"

#include "Engine.h"
#include "Jump.h"
#include "Progress.h"
#include "Run.h"
#include "StopSignals.h"
#include "Watchdog.h"

bool EnginePort::Open(const std::string &ip, unsigned port)
{
    bl.OpenPort(port, ip);
    // A failed open is closed again, so Open never returns false with the port left open.
    if (bl.GetPortOpenStatus())
        return true;
    bl.ClosePort();
    return false;
}

void EnginePort::Arm(const Run::Timings &timings, Run::Chain chain, const CrcPlan &plan)
{
    Run::Arm(timings, chain, plan);
}

bool EnginePort::Connect()
{
    {
        // The new worker inherits the blocked signal mask. The guard unblocks them again before
        // Run::Connect.
        const StopSignalsBlocked blocked;
        bl.CreateRxTxThread();
    }
    return Run::Connect();
}

void EnginePort::Finish()
{
    Run::Finish();
}

void EnginePort::Close()
{
    // The worker is stopped before its port is closed, and the shared run is released last.
    bl.ShutdownThread();
    bl.ClosePort();
    Run::Release();
}

std::optional<Run::Event> EnginePort::TakeEvent()
{
    return Run::TakeEvent();
}

std::uint32_t EnginePort::LatestRecords()
{
    return Run::LatestProgress().records;
}

void EnginePort::Tries(int *sent, int *tries)
{
    bl.GetProgress(sent, tries);
}

bool EnginePort::Watch(Clock::time_point now)
{
    return Run::Watch(now);
}

bool EnginePort::Jump()
{
    return Run::Jump();
}

LinkCounters EnginePort::Counters()
{
    LinkCounters counters;
    counters.foreign = bl.Ethernet.ForeignDatagrams(&counters.firstForeign);
    counters.oversize = bl.Ethernet.OversizeDatagrams();
    counters.sendError = bl.Ethernet.SendError();
    counters.shortBootInfo = bl.ShortBootInfoAnswers;
    return counters;
}
