#include "BoardRun.h"

#include "CliOptions.h"
#include "NeighbourTable.h"
#include "Reporter.h"
#include "Watchdog.h"

#include <algorithm>

namespace {

std::string Tries(const CommandTiming &t)
{
    return std::to_string(t.tries) + (t.tries == 1 ? " try" : " tries") + ", " + std::to_string(t.delayMs)
           + " ms apart";
}

FlashRange RangeOf(const FirmwareFigures &f)
{
    return {f.crcStart, f.crcLength, f.crc};
}

Run::Chain ChainOf(const CliOptions &options)
{
    const bool verify = options.verify;
    return options.compare ? Run::Chain::Compare
           : options.skipCurrent
               ? (verify ? Run::Chain::UpgradeVerifiedUnlessCurrent : Run::Chain::UpgradeUnlessCurrent)
           : verify ? Run::Chain::UpgradeVerified
                    : Run::Chain::Upgrade;
}

} // namespace

BoardRun::BoardRun(const CliOptions &options, const FirmwareFigures &figures, const CrcPlan &plan, BoardPort &port,
                   Reporter &reporter)
    : options_(options)
    , figures_(figures)
    , plan_(plan)
    , port_(port)
    , reporter_(reporter)
{
    result_.where = options_.ip.toStdString() + ":" + std::to_string(options_.port);
    result_.totalRecords = figures_.records;
    result_.totalBytes = figures_.dataBytes;
    result_.fileBytes = figures_.fileBytes;
    result_.fileCrc = figures_.crc;
    result_.fileSha256 = figures_.sha256;
    result_.fileFormat = FormatName(figures_.origin.format);
    fresh_ = result_;
}

void BoardRun::Start()
{
    if (state_ == State::Between) {
        reporter_.Retrying(result_.attempts, options_.attempts, result_);
        // The next attempt starts from what was known before the first, and what the board
        // has told of itself since.
        RunResult next = fresh_;
        next.attempts = result_.attempts;
        next.mac = result_.mac;
        result_ = next;
    } else if (state_ != State::Idle) {
        return;
    }
    Attempt();
}

void BoardRun::Attempt()
{
    ++result_.attempts;
    ended_ = false;
    if (!port_.Open(options_.ip.toStdString(), options_.port)) {
        End(Outcome::NoSocket);
        Finish();
        return;
    }
    state_ = State::Running;
    timings_ = {options_.connect, options_.erase, options_.program, options_.crc};
    port_.Arm(timings_, ChainOf(options_), plan_);
    reporter_.Connecting(options_.ip.toStdString(), options_.port, options_.connect);
    // A board's time runs from its first READ_BOOT_INFO, over every attempt.
    if (result_.attempts == 1)
        start_ = Clock::now();
    port_.Connect();
}

void BoardRun::OnEvent(const Run::Event &event)
{
    if (state_ != State::Running)
        return;
    Handle(event);
    if (ended_)
        AttemptOver();
}

void BoardRun::OnTick(Clock::time_point now)
{
    if (state_ != State::Running)
        return;
    Watch(now);
    if (ended_)
        AttemptOver();
}

void BoardRun::Stop(int signal)
{
    if (state_ == State::Ended)
        return;
    const bool running = state_ == State::Running;
    if (running)
        port_.Finish();
    result_.signal = signal;
    End(Outcome::Interrupted);
    if (running)
        AttemptOver();
    else
        Finish();
}

void BoardRun::AttemptOver()
{
    if (Succeeded(result_) && options_.jump)
        Jump();
    // Nothing is sent once the link has stopped, whatever is still queued.
    port_.Close();
    const LinkCounters counters = port_.Counters();
    result_.foreign = counters.foreign;
    result_.firstForeign = counters.firstForeign;
    result_.oversize = counters.oversize;
    result_.sendError = counters.sendError;
    result_.shortBootInfo = counters.shortBootInfo;
    if (result_.attempts < options_.attempts && Retried(result_.outcome)) {
        state_ = State::Between;
        if (attemptEnded_)
            attemptEnded_();
        return;
    }
    Finish();
}

void BoardRun::Handle(const Run::Event &event)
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

void BoardRun::HandleEnd(const Run::Step::Ended &event, Run::Phase phase)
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

void BoardRun::HandleQueued()
{
    while (!ended_) {
        const std::optional<Run::Event> event = port_.TakeEvent();
        if (!event)
            break;
        Handle(*event);
    }
}

// Records acknowledged so far, from an event or the attempt's latest figures; true when
// they moved. The figures only rise, so one that comes late changes nothing.
bool BoardRun::ShowProgrammed(std::uint32_t acknowledged)
{
    const std::uint32_t records = std::min<std::uint32_t>(acknowledged, figures_.records);
    if (records <= result_.records)
        return false;
    result_.records = records;
    reporter_.Programmed(records, figures_.bytesAfter[records]);
    return true;
}

// The progress line from the latest figures, and the end of an attempt that went quiet
// (retries stopped by a stray answer while the frame's own answer was lost): the port's
// watchdog ends it as that phase's failure.
void BoardRun::Watch(Clock::time_point now)
{
    // The figures first, then what is queued: each whole percent's event is queued
    // with the figures it carries, so those events are all shown, in order, before
    // the figures past them.
    const std::uint32_t latest = port_.LatestRecords();
    HandleQueued();
    if (ended_)
        return;
    ShowProgrammed(latest);
    if (port_.Watch(now)) {
        HandleQueued();
        return;
    }
    int sent = 0;
    int tries = 0;
    port_.Tries(&sent, &tries);
    reporter_.Tick(sent, tries);
}

void BoardRun::Jump()
{
    reporter_.Jumping();
    if (port_.Jump()) {
        result_.jumped = true;
        reporter_.Jumped();
    } else {
        End(Outcome::JumpNotSent);
    }
}

void BoardRun::Succeed(Outcome outcome)
{
    reporter_.Upgraded(options_.jump);
    End(outcome);
}

// The board holds the file. When an earlier attempt erased it, this run did upgrade it
// (only the answer to its READ_CRC went missing), and now it is proven.
void BoardRun::EndUnchanged(const Verification &verification)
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

void BoardRun::End(Outcome outcome)
{
    // The records acknowledged by the end, however few of them had an event.
    result_.records = std::max(result_.records, std::min<std::uint32_t>(port_.LatestRecords(), figures_.records));
    result_.outcome = outcome;
    ended_ = true;
}

void BoardRun::Finish()
{
    state_ = State::Ended;
    result_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    reporter_.Finished(result_);
}
