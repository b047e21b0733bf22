#include "CliRun.h"

#include "CliOptions.h"
#include "Engine.h"
#include "FirmwareIdentity.h"
#include "Jump.h"
#include "NeighbourTable.h"
#include "Progress.h"
#include "ProtocolTrace.h"
#include "Reporter.h"
#include "Run.h"
#include "StopSignals.h"
#include "Watchdog.h"

#include <algorithm>

namespace {

// How often the main thread wakes while it waits, to redraw the progress line.
constexpr auto TICK = std::chrono::milliseconds(100);

std::string Tries(const CommandTiming &t)
{
    return std::to_string(t.tries) + (t.tries == 1 ? " try" : " tries") + ", " + std::to_string(t.delayMs)
           + " ms apart";
}

FlashRange RangeOf(const FirmwareFigures &f)
{
    return {f.crcStart, f.crcLength, f.crc};
}

} // namespace

RunResult CliRun::Run()
{
    CatchStopSignals();
    if (options_.verbose > 0)
        bl.Ethernet.TapDatagrams(ProtocolTrace(options_.verbose, stderr));
    if (Prepare()) {
        do
            Attempt();
        while (Again());
    }
    return Finish();
}

void CliRun::Attempt()
{
    ++result_.attempts;
    bl.OpenPort(options_.port, options_.ip.toStdString());
    if (!bl.GetPortOpenStatus()) {
        bl.ClosePort();
        End(Outcome::NoSocket);
        return;
    }
    Start();
    Clock::time_point nextTick = Clock::now() + TICK;
    while (!ended_) {
        if (const int signal = StopSignal()) {
            Interrupt(signal);
            break;
        }
        const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        if (const std::optional<Run::Event> event = Run::WaitEvent(std::max(untilTick, std::chrono::milliseconds(0))))
            Handle(*event);
        const Clock::time_point now = Clock::now();
        if (!ended_ && now >= nextTick) {
            Watch(now);
            nextTick = now + TICK;
        }
    }
    if (Succeeded(result_) && options_.jump)
        Jump();
    // Nothing is sent once the worker has stopped, whatever is still queued.
    bl.ShutdownThread();
    bl.ClosePort();
    Run::Release();
    result_.foreign = bl.Ethernet.ForeignDatagrams(&result_.firstForeign);
    result_.oversize = bl.Ethernet.OversizeDatagrams();
    result_.sendError = bl.Ethernet.SendError();
    result_.shortBootInfo = bl.ShortBootInfoAnswers;
}

bool CliRun::Again()
{
    if (result_.attempts >= options_.attempts || !Retried(result_.outcome))
        return false;
    if (const int signal = StopSignal()) {
        result_.signal = signal;
        End(Outcome::Interrupted);
        return false;
    }
    reporter_.Retrying(result_.attempts, options_.attempts, result_);
    // The next attempt starts from what was known before the first, and what the board
    // has told of itself since.
    RunResult next = fresh_;
    next.attempts = result_.attempts;
    next.mac = result_.mac;
    result_ = next;
    ended_ = false;
    return true;
}

void CliRun::Start()
{
    const bool verify = options_.verify;
    const Run::Chain chain =
        options_.compare       ? Run::Chain::Compare
        : options_.skipCurrent ? (verify ? Run::Chain::UpgradeVerifiedUnlessCurrent : Run::Chain::UpgradeUnlessCurrent)
        : verify               ? Run::Chain::UpgradeVerified
                               : Run::Chain::Upgrade;
    timings_ = {options_.connect, options_.erase, options_.program, options_.crc};
    Run::Arm(timings_, chain, FileCrcPlan(bl.HexManager, options_.crcSlices));
    reporter_.Connecting(options_.ip.toStdString(), options_.port, options_.connect);
    // A board's time runs from its first READ_BOOT_INFO, over every attempt.
    if (result_.attempts == 1)
        start_ = Clock::now();
    {
        // The worker is started with the stop signals blocked, so that only the main
        // thread is ever interrupted by them.
        const StopSignalsBlocked blocked;
        bl.CreateRxTxThread();
    }
    Run::Connect();
}

void CliRun::Interrupt(int signal)
{
    Run::Finish();
    result_.signal = signal;
    End(Outcome::Interrupted);
}

// Loads the file; false (the run ended) when it is refused, or a stop came first.
bool CliRun::Prepare()
{
    std::string error;
    FirmwareSource source;
    if (!ReadFirmware(LocalPath(options_), options_.sha256, options_.records.Any(), source, error)
        || !ScanFirmware(bl.HexManager, source, options_.firmwareFormat, figures_, error)) {
        result_.detail = error;
        End(Outcome::FileRefused);
        return false;
    }
    result_.where = options_.ip.toStdString() + ":" + std::to_string(options_.port);
    result_.totalRecords = figures_.records;
    result_.totalBytes = figures_.dataBytes;
    result_.fileBytes = figures_.fileBytes;
    result_.fileCrc = figures_.crc;
    result_.fileSha256 = figures_.sha256;
    result_.fileFormat = FormatName(figures_.origin.format);
    fresh_ = result_;

    if (const int signal = StopSignal()) {
        result_.signal = signal;
        End(Outcome::Interrupted);
        return false;
    }
    return true;
}

void CliRun::Handle(const Run::Event &event)
{
    switch (event.kind()) {
    case Run::Event::Connected: {
        const auto &connected = event.As<Run::Step::Connected>();
        // The board has answered, so the host has just resolved its address if it is a neighbour.
        result_.mac = NeighbourMac(options_.ip).toStdString();
        if (options_.compare || options_.skipCurrent) {
            reporter_.Comparing(connected.major, connected.minor, RangeOf(figures_));
        } else {
            erased_ = true;
            reporter_.Connected(connected.major, connected.minor);
        }
        break;
    }
    case Run::Event::Compared:
        erased_ = true;
        reporter_.Compared(RangeOf(figures_), event.As<Run::Step::Compared>().verification);
        break;
    case Run::Event::Erased:
        reporter_.Erased(figures_.records, figures_.dataBytes);
        if (figures_.outsideRecords > 0)
            reporter_.Uncovered(figures_.outsideRecords, figures_.outsideBytes);
        break;
    case Run::Event::Programmed: ShowProgrammed(event.As<Run::Step::Programmed>().records); break;
    case Run::Event::Completed: reporter_.ProgramCompleted(); break;
    case Run::Event::Verifying:
        // --compare announced its range with the boot info.
        if (!options_.compare)
            reporter_.Verifying(RangeOf(figures_));
        break;
    case Run::Event::Ended: HandleEnd(event.As<Run::Step::Ended>(), event.phase); break;
    }
}

void CliRun::HandleEnd(const Run::Step::Ended &event, Run::Phase phase)
{
    result_.stuckSeconds = event.stuckSeconds;
    if (event.verification) {
        result_.verification = event.verification;
        result_.detail = event.verification->Words();
    }
    switch (event.outcome) {
    case Outcome::NoBootInfo:
    case Outcome::EraseUnanswered:
    case Outcome::ProgramUnanswered:
    case Outcome::CrcUnanswered:
        // A watchdog end names the silence instead of the tries.
        if (event.stuckSeconds == 0)
            if (const CommandTiming *timing = Run::TimingOf(phase, timings_))
                result_.tries = Tries(*timing);
        End(event.outcome);
        break;
    case Outcome::Verified:
        reporter_.CrcChecked(*event.verification);
        Succeed(Outcome::Verified);
        break;
    case Outcome::Upgraded: Succeed(Outcome::Upgraded); break;
    case Outcome::Unchanged: EndUnchanged(*event.verification); break;
    default: End(event.outcome); break;
    }
}

void CliRun::HandleQueued()
{
    while (!ended_) {
        const std::optional<Run::Event> event = Run::TakeEvent();
        if (!event)
            break;
        Handle(*event);
    }
}

// Records acknowledged so far, from an event or the run's latest figures; true when
// they moved. The figures only rise, so one that comes late changes nothing.
bool CliRun::ShowProgrammed(std::uint32_t acknowledged)
{
    const std::uint32_t records = std::min<std::uint32_t>(acknowledged, figures_.records);
    if (records <= result_.records)
        return false;
    result_.records = records;
    reporter_.Programmed(records, figures_.bytesAfter[records]);
    return true;
}

// The progress line from the latest figures, and the end of a run that went quiet
// (retries stopped by a stray answer while the frame's own answer was lost): the
// shared run's watchdog ends it as that phase's failure.
void CliRun::Watch(Clock::time_point now)
{
    // The figures first, then what is queued: each whole percent's event is queued
    // with the figures it carries, so those events are all shown, in order, before
    // the figures past them.
    const std::uint32_t latest = Run::LatestProgress().records;
    HandleQueued();
    if (ended_)
        return;
    ShowProgrammed(latest);
    if (Run::Watch(now)) {
        HandleQueued();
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
    if (Run::Jump()) {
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

// The board holds the file. When an earlier attempt erased it, this run did upgrade it
// (only the answer to its READ_CRC went missing), and now it is proven.
void CliRun::EndUnchanged(const Verification &verification)
{
    if (erased_) {
        reporter_.CrcChecked(verification);
        Succeed(Outcome::Verified);
        return;
    }
    reporter_.Unchanged(options_.file == STANDARD_INPUT ? std::string() : LocalPath(options_), verification,
                        options_.jump);
    End(Outcome::Unchanged);
}

void CliRun::End(Outcome outcome)
{
    // The records acknowledged by the end, however few of them had an event.
    result_.records =
        std::max(result_.records, std::min<std::uint32_t>(Run::LatestProgress().records, figures_.records));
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
    result.outcome = Outcome::FileRefused;
    const std::string path = LocalPath(options);
    if (CheckFirmware(hex, path, options.sha256, options.json, options.firmwareFormat, figures, result.detail)) {
        reporter.Checked(SourceName(path), figures);
        result.outcome = Outcome::Checked;
    }
    reporter.Finished(result);
    return result;
}
