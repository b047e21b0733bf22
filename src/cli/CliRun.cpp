#include "CliRun.h"

#include "CliOptions.h"
#include "EngineEvents.h"
#include "Reporter.h"
#include "StopSignals.h"

#include <algorithm>
#include <thread>

namespace {

// How often the main thread wakes while it waits, to redraw the progress line.
constexpr auto TICK = std::chrono::milliseconds(100);
// Longest wait for JMP_TO_APP, which has no answer, to leave the socket.
constexpr auto JUMP_SEND_LIMIT = std::chrono::seconds(2);
// Silence past a phase's tries before the watchdog ends it.
constexpr long WATCHDOG_MARGIN_MS = 5000;

std::string Tries(const CommandTiming &t)
{
    return std::to_string(t.tries) + (t.tries == 1 ? " try" : " tries") + ", " + std::to_string(t.delayMs)
           + " ms apart";
}

const CommandTiming &TimingOf(RunPhase phase, const CliOptions &options)
{
    switch (phase) {
    case RunPhase::Connecting: return options.connect;
    case RunPhase::Erasing: return options.erase;
    case RunPhase::Programming: return options.program;
    default: return options.crc;
    }
}

// What silence in each phase amounts to: that phase's command went unanswered.
Outcome UnansweredIn(RunPhase phase)
{
    switch (phase) {
    case RunPhase::Connecting: return Outcome::NoBootInfo;
    case RunPhase::Erasing: return Outcome::EraseUnanswered;
    case RunPhase::Programming: return Outcome::ProgramUnanswered;
    default: return Outcome::CrcUnanswered;
    }
}

// Sends JMP_TO_APP and waits until the worker has put it on the wire: it has one try
// and no answer, so only the engine's try count tells that it left.
bool SendJump()
{
    if (!SendTimed(JMP_TO_APP, CommandTimings::JmpToApp))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + JUMP_SEND_LIMIT;
    for (;;) {
        int sent = 0;
        int tries = 0;
        bl.GetProgress(&sent, &tries);
        if (tries > 0 && sent >= tries)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FlashRange RangeOf(const FirmwareFigures &f)
{
    return {f.crcStart, f.crcLength, f.crc};
}

} // namespace

RunResult CliRun::Run()
{
    CatchStopSignals();
    if (Prepare()) {
        Start();
        while (!ended_) {
            if (const int signal = StopSignal()) {
                Interrupt(signal);
                break;
            }
            // Every change of phase comes with an event, so silence is measured from the last one.
            if (const std::optional<EngineEvent> event = NextEngineEvent(TICK)) {
                lastEvent_ = Clock::now();
                Handle(*event);
            } else {
                Watch(Clock::now());
            }
        }
        if (Succeeded(result_) && options_.jump)
            Jump();
        // Nothing is sent once the worker has stopped, whatever is still queued.
        bl.ShutdownThread();
        bl.ClosePort();
        result_.foreign = bl.Ethernet.ForeignDatagrams(&result_.firstForeign);
        result_.oversize = bl.Ethernet.OversizeDatagrams();
        result_.sendError = bl.Ethernet.SendError();
        result_.shortBootInfo = bl.ShortBootInfoAnswers;
    }
    return Finish();
}

void CliRun::Start()
{
    const RunChain chain = options_.compare  ? RunChain::Compare
                           : options_.verify ? RunChain::UpgradeVerified
                                             : RunChain::Upgrade;
    ArmEngine({options_.erase, options_.program, options_.crc}, chain);
    reporter_.Connecting(options_.ip.toStdString(), options_.port, options_.connect);
    start_ = lastEvent_ = Clock::now();
    {
        // The worker is started with the stop signals blocked, so that only the main
        // thread is ever interrupted by them.
        const StopSignalsBlocked blocked;
        bl.CreateRxTxThread();
    }
    SendTimed(READ_BOOT_INFO, options_.connect);
}

void CliRun::Interrupt(int signal)
{
    FinishPhases();
    result_.signal = signal;
    End(Outcome::Interrupted);
}

// Loads the file and opens the socket; false (the run ended) when either fails.
bool CliRun::Prepare()
{
    std::string error;
    if (!ScanFirmware(bl.HexManager, LocalPath(options_), figures_, error)) {
        result_.detail = error;
        End(Outcome::FileRefused);
        return false;
    }
    result_.where = options_.ip.toStdString() + ":" + std::to_string(options_.port);
    result_.totalRecords = figures_.records;
    result_.totalBytes = figures_.dataBytes;

    if (const int signal = StopSignal()) {
        result_.signal = signal;
        End(Outcome::Interrupted);
        return false;
    }
    bl.OpenPort(options_.port, options_.ip.toStdString());
    if (!bl.GetPortOpenStatus()) {
        bl.ClosePort();
        End(Outcome::NoSocket);
        return false;
    }
    return true;
}

void CliRun::Handle(const EngineEvent &event)
{
    switch (event.kind) {
    case EngineEvent::Connected:
        if (options_.compare) {
            reporter_.Comparing(event.a, event.b, RangeOf(figures_));
        } else {
            reporter_.Connected(event.a, event.b);
        }
        break;
    case EngineEvent::Erased:
        reporter_.Erased(figures_.records, figures_.dataBytes);
        if (figures_.outsideRecords > 0)
            reporter_.Uncovered(figures_.outsideRecords, figures_.outsideBytes);
        break;
    case EngineEvent::Programmed:
        result_.records = std::min<std::uint32_t>(event.a, figures_.records);
        reporter_.Programmed(result_.records, figures_.bytesAfter[result_.records]);
        break;
    case EngineEvent::Completed:
        reporter_.ProgramCompleted();
        if (options_.verify)
            reporter_.Verifying(RangeOf(figures_));
        else
            Succeed(Outcome::Upgraded);
        break;
    case EngineEvent::CrcAnswer: HandleCrc(event); break;
    case EngineEvent::NoBootInfo:
    case EngineEvent::NoErase:
    case EngineEvent::NoProgram:
    case EngineEvent::NoCrc: {
        const RunPhase phase = event.kind == EngineEvent::NoBootInfo  ? RunPhase::Connecting
                               : event.kind == EngineEvent::NoErase   ? RunPhase::Erasing
                               : event.kind == EngineEvent::NoProgram ? RunPhase::Programming
                                                                      : RunPhase::Verifying;
        result_.tries = Tries(TimingOf(phase, options_));
        End(UnansweredIn(phase));
        break;
    }
    case EngineEvent::CrcNotSent: End(Outcome::CrcNotBuilt); break;
    }
}

void CliRun::HandleCrc(const EngineEvent &event)
{
    const Verification v = Verify(RangeOf(figures_), event.a ? std::optional<USHORT>(USHORT(event.b)) : std::nullopt);
    result_.verification = v;
    result_.detail = v.Words();
    if (options_.compare) {
        End(v.outcome == VerifyOutcome::Verified  ? Outcome::Matches
            : v.outcome == VerifyOutcome::Differs ? Outcome::Differs
                                                  : Outcome::NothingCompared);
        return;
    }
    switch (v.outcome) {
    case VerifyOutcome::Verified:
        reporter_.CrcChecked(v);
        Succeed(Outcome::Verified);
        break;
    case VerifyOutcome::NotReported: End(Outcome::CrcNotReported); break;
    case VerifyOutcome::Differs:
    case VerifyOutcome::EmptyRange: End(Outcome::CrcDiffers); break;
    }
}

// Longest time a phase can pass without an event while the engine works normally: its
// tries, plus a margin. Past it the run is stuck (retries stopped by a stray answer
// while the frame's own answer was lost) and is ended as that phase's failure.
void CliRun::Watch(Clock::time_point now)
{
    const RunPhase phase = CurrentPhase();
    const CommandTiming &t = TimingOf(phase, options_);
    const auto limit = std::chrono::milliseconds(long(t.tries) * t.delayMs + WATCHDOG_MARGIN_MS);
    if (phase != RunPhase::Finished && now - lastEvent_ > limit) {
        FinishPhases();
        result_.stuckSeconds = int(std::chrono::duration_cast<std::chrono::seconds>(now - lastEvent_).count());
        End(UnansweredIn(phase));
        return;
    }
    int sent = 0;
    int tries = 0;
    bl.GetProgress(&sent, &tries);
    reporter_.Tick(sent, tries);
}

void CliRun::Jump()
{
    reporter_.Jumping();
    if (SendJump()) {
        result_.jumped = true;
        reporter_.Jumped();
    } else {
        End(Outcome::JumpNotSent);
    }
}

void CliRun::Succeed(Outcome outcome)
{
    reporter_.Upgraded(options_.jump);
    End(outcome);
}

void CliRun::End(Outcome outcome)
{
    result_.outcome = outcome;
    ended_ = true;
}

RunResult CliRun::Finish()
{
    result_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    reporter_.Finished(result_);
    return result_;
}

RunResult RunCheck(const CliOptions &options, Reporter &reporter)
{
    CHexManager hex;
    FirmwareFigures figures;
    RunResult result;
    const std::string path = LocalPath(options);
    if (ScanFirmware(hex, path, figures, result.detail)) {
        reporter.Checked(path, figures);
        result.outcome = Outcome::Checked;
    } else {
        result.outcome = Outcome::FileRefused;
    }
    reporter.Finished(result);
    return result;
}
