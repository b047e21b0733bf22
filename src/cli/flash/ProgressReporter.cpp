/*
 * Writes reporter calls as text on standard error, through Status, which drops repeats and
 * rate-limits within a phase, or Permanent, for lines that stay. Each phase call sets phase_ and
 * phaseText_, which Tick redraws with the engine's try counts. Erased starts the programming
 * clock, from which ProgressText derives the rate and time left. Retrying clears the counters and
 * the live line before writing the failure, and Finished ends or keeps the live line and writes
 * the error of a failed run.
 */
#include "ProgressReporter.h"

#include "Console.h"
#include "TextFormat.h"

namespace {

constexpr auto LIVE_PERIOD = std::chrono::milliseconds(100);
constexpr auto LINE_PERIOD = std::chrono::seconds(2);

std::string Duration(double seconds)
{
    // Rounded to the nearest second, with negatives counted as zero. For example, 125.6 s gives
    // 126, shown as "2:06".
    const long s = seconds < 0 ? 0 : long(seconds + 0.5);
    return Format("%ld:%02ld", s / 60, s % 60);
}

} // namespace

void ProgressReporter::Status(const std::string &text, bool newPhase)
{
    // --quiet silences Status and Permanent only; Retrying and Finished write to the console
    // directly.
    if (quiet_)
        return;
    const Clock::time_point now = Clock::now();
    if (console_.live()) {
        // On a terminal, identical text is never redrawn, even for a new phase. Otherwise only a
        // new phase may redraw within 100 ms.
        if (text == console_.liveText() || (!newPhase && now - lastStatus_ < LIVE_PERIOD))
            return;
        console_.Live(text);
    } else {
        // Off a terminal, a new phase always writes a line. Within a phase, a repeated text or one
        // within 2 s of the last is dropped.
        if (!newPhase && (text == lastLine_ || now - lastStatus_ < LINE_PERIOD))
            return;
        console_.Line(text);
        lastLine_ = text;
    }
    // Advances only when something was written, so a dropped update doesn't push the next one
    // back.
    lastStatus_ = now;
}

void ProgressReporter::Permanent(const std::string &text)
{
    if (quiet_)
        return;
    console_.Line(text);
    lastLine_ = text;
    lastStatus_ = Clock::now();
}

std::string ProgressReporter::ProgressText() const
{
    // A total of zero shows as 100%; the value is truncated when formatted.
    const double percent = total_ ? records_ * 100.0 / total_ : 100.0;
    const double seconds = std::chrono::duration<double>(Clock::now() - programStart_).count();
    std::string rate = "-- KiB/s";
    std::string left = "--:--";
    // Rate and time left wait for 0.2 s and some bytes, so the first batch doesn't give a wild
    // rate. For example, 409600 bytes left at 51200 bytes/s gives 8 s, shown as "0:08".
    if (seconds > 0.2 && bytes_ > 0) {
        const double perSecond = bytes_ / seconds;
        rate = Format("%.1f KiB/s", KiB(std::uint64_t(perSecond)));
        left = Duration((totalBytes_ - bytes_) / perSecond);
    }
    return Format("programming %3d%%  %u/%u records  %.1f/%.1f KiB  %s  %s left", int(percent), records_, total_,
                  KiB(bytes_), KiB(totalBytes_), rate.c_str(), left.c_str());
}

void ProgressReporter::Connecting(const std::string &ip, unsigned port, const CommandTiming &timing)
{
    phase_ = Phase::Connecting;
    phaseText_ = Format("connecting to %s:%u", ip.c_str(), port);
    Status(phaseText_ + Format(" (up to %u tries, %u ms apart)", unsigned(timing.tries), unsigned(timing.delayMs)),
           true);
}

void ProgressReporter::Connected(unsigned major, unsigned minor)
{
    phase_ = Phase::Erasing;
    phaseText_ = "connected to bootloader " + VersionText(major, minor) + "; erasing flash";
    Status(phaseText_, true);
}

void ProgressReporter::Comparing(unsigned major, unsigned minor, const FlashRange &range)
{
    phase_ = Phase::Verifying;
    phaseText_ = Format("connected to bootloader %s; comparing: READ_CRC over 0x%08X + %u bytes",
                        VersionText(major, minor).c_str(), unsigned(range.start), unsigned(range.length));
    Status(phaseText_, true);
}

void ProgressReporter::Compared(const FlashRange &, const std::optional<Verification> &v)
{
    phase_ = Phase::Erasing;
    phaseText_ = v && v->slice ? v->Words() + "; erasing flash"
                 : v && v->outcome == VerifyOutcome::Differs
                     ? Format("the board's CRC is 0x%04X; erasing flash", unsigned(v->boardCrc))
                 : v ? std::string("no CRC from the board; erasing flash")
                     : std::string("no answer to READ_CRC; erasing flash");
    Status(phaseText_, true);
}

void ProgressReporter::Erased(std::uint32_t totalRecords, std::uint64_t totalBytes)
{
    total_ = totalRecords;
    totalBytes_ = totalBytes;
    programStart_ = Clock::now();
    phase_ = Phase::Programming;
    Status(Format("erased; programming %u records (%.1f KiB)", total_, KiB(totalBytes_)), true);
}

void ProgressReporter::Programmed(std::uint32_t records, std::uint64_t bytes)
{
    records_ = records;
    bytes_ = bytes;
    Status(ProgressText(), false);
}

void ProgressReporter::ProgramCompleted()
{
    const double seconds = std::chrono::duration<double>(Clock::now() - programStart_).count();
    // Permanent, so the completed line stays above any live line that follows. The rate is 0 when
    // no time has passed.
    Permanent(Format("programmed 100%%  %u/%u records  %.1f KiB in %.1f s (%.1f KiB/s)", records_, total_, KiB(bytes_),
                     seconds, seconds > 0 ? KiB(bytes_) / seconds : 0.0));
    phase_ = Phase::Done;
}

void ProgressReporter::Verifying(const FlashRange &range)
{
    phase_ = Phase::Verifying;
    phaseText_ = Format("verifying: READ_CRC over 0x%08X + %u bytes", unsigned(range.start), unsigned(range.length));
    Status(phaseText_, true);
}

void ProgressReporter::Jumping()
{
    phase_ = Phase::Jumping;
    phaseText_ = "starting the application: JMP_TO_APP";
    Status(phaseText_, true);
}

// Each phase that waits on the board shows the try count, when the engine reports tries.
// Programming redraws its progress so the rate and time left move between batches. Other phases
// show nothing.
void ProgressReporter::Tick(int triesSent, int tries)
{
    switch (phase_) {
    case Phase::Connecting:
    case Phase::Erasing:
    case Phase::Verifying:
        Status(tries > 0 ? phaseText_ + Format(" (try %d of %d)", triesSent, tries) : phaseText_, false);
        break;
    case Phase::Programming: Status(ProgressText(), false); break;
    default: break;
    }
}

void ProgressReporter::Retrying(int attempt, int of, const RunResult &failed)
{
    phase_ = Phase::None;
    records_ = 0;
    bytes_ = 0;
    // The live line is ended first, so the failure is written below it.
    console_.EndLive();
    // The reason may be longer than a formatted line can hold.
    console_.Line(Format("ostrelin-cli: attempt %d of %d failed: ", attempt, of) + ReasonOf(failed) + "; trying again");
    // Cleared so the next attempt's first line off a terminal isn't dropped as a repeat.
    lastLine_.clear();
}

void ProgressReporter::Finished(const RunResult &result)
{
    phase_ = Phase::Done;
    // An interrupted run leaves its last progress standing: it shows how far it got.
    if (result.outcome == Outcome::Interrupted)
        console_.KeepLive();
    else
        console_.EndLive();
    // A success writes nothing more. A failure names the attempt count only when there was more
    // than one attempt.
    if (Succeeded(result))
        return;
    const std::string after = result.attempts > 1 ? Format("after %d attempts: ", result.attempts) : std::string();
    console_.Line("ostrelin-cli: error: " + after + ReasonOf(result));
}
