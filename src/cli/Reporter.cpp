/*
 * Renders a run either for a person or as JSON lines. In text mode, messages go to the output
 * stream and status goes to the error stream, either as one live line redrawn in place or as
 * occasional plain lines; in JSON mode, Emit writes one compact object per line and Out writes
 * nothing. The methods for each step set the phase and its text, which Tick redraws with the
 * current try or the programming progress, and totals stored at Erased feed every later progress
 * figure. Out, Emit and Permanent clear the live line before writing, and Out and Emit redraw it
 * afterwards, so output and status can share a terminal.
 */
#include "Reporter.h"

#include "FirmwareFile.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdarg>

namespace {

// The live line is redrawn at most every 100 ms, and plain status lines are printed at most every
// 2 s, unless a new phase begins.
constexpr auto LIVE_PERIOD = std::chrono::milliseconds(100);
constexpr auto LINE_PERIOD = std::chrono::seconds(2);
const char *const CLEAR_LINE = "\r\033[K";

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates to 511 characters and always terminates, so a longer text is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

double KiB(std::uint64_t bytes) { return bytes / 1024.0; }

std::string Duration(double seconds)
{
    // Rounds to the nearest second and treats a negative value as 0: 125.6 s gives 126 and then
    // 2:06.
    const long s = seconds < 0 ? 0 : long(seconds + 0.5);
    return Format("%ld:%02ld", s / 60, s % 60);
}

// Both parts are in hexadecimal: 1 and 10 give 1:a.
std::string Version(unsigned major, unsigned minor) { return Format("%x:%x", major, minor); }

} // namespace

Reporter::Reporter(bool json, bool quiet, bool liveProgress, std::FILE *out, std::FILE *err)
    : json_(json), quiet_(quiet), live_(liveProgress), out_(out), err_(err)
{
}

Reporter::~Reporter()
{
    // Ends a live line with a newline, so whatever prints next starts on its own line.
    if (live_ && !liveText_.empty()) {
        std::fputc('\n', err_);
        std::fflush(err_);
    }
}

double Reporter::Seconds(Clock::time_point since) const
{
    // Seconds from `since` until now on the steady clock, with fractions.
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void Reporter::ClearLive()
{
    if (live_ && !liveText_.empty()) {
        std::fputs(CLEAR_LINE, err_);
        std::fflush(err_);
    }
}

void Reporter::DrawLive()
{
    if (live_ && !liveText_.empty()) {
        std::fprintf(err_, "%s%s", CLEAR_LINE, liveText_.c_str());
        std::fflush(err_);
    }
}

// In JSON mode, plain text is suppressed so that standard output holds only event lines.
void Reporter::Out(const std::string &text)
{
    if (json_)
        return;
    // Standard output and error may share the terminal: the live line steps aside.
    ClearLive();
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    DrawLive();
}

void Reporter::Emit(const QJsonObject &event)
{
    if (!json_)
        return;
    ClearLive();
    std::fputs(QJsonDocument(event).toJson(QJsonDocument::Compact).constData(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    DrawLive();
}

void Reporter::Error(const std::string &reason)
{
    ClearLive();
    // The stored live text is cleared, so no later Out redraws the old status under the error.
    liveText_.clear();
    std::fprintf(err_, "ostrelin-cli: error: %s\n", reason.c_str());
    std::fflush(err_);
}

void Reporter::Status(const std::string &text, bool newPhase)
{
    if (quiet_)
        return;
    const Clock::time_point now = Clock::now();
    if (live_) {
        // Identical text is never redrawn, even for a new phase; other text is throttled to
        // LIVE_PERIOD unless a new phase begins.
        if (text == liveText_ || (!newPhase && now - lastStatus_ < LIVE_PERIOD))
            return;
        liveText_ = text;
        DrawLive();
    } else {
        // A new phase always prints; otherwise the line needs both different text and LINE_PERIOD
        // since the last status.
        if (!newPhase && (text == lastLine_ || now - lastStatus_ < LINE_PERIOD))
            return;
        std::fprintf(err_, "%s\n", text.c_str());
        std::fflush(err_);
        lastLine_ = text;
    }
    // Only written statuses restart the throttle.
    lastStatus_ = now;
}

void Reporter::Permanent(const std::string &text)
{
    if (quiet_)
        return;
    // The live text is forgotten after printing, so later output does not redraw it below the
    // permanent line.
    if (live_)
        std::fputs(CLEAR_LINE, err_);
    std::fprintf(err_, "%s\n", text.c_str());
    std::fflush(err_);
    liveText_.clear();
    lastLine_ = text;
    lastStatus_ = Clock::now();
}

std::string Reporter::ProgressText() const
{
    const double percent = total_ ? records_ * 100.0 / total_ : 100.0;
    const double seconds = Seconds(programStart_);
    std::string rate = "-- KiB/s";
    std::string left = "--:--";
    // The rate waits for 0.2 s and some bytes; 4096 bytes after 2 s give 2.0 KiB/s and, of 20480,
    // 8 s left, shown as 0:08.
    if (seconds > 0.2 && bytes_ > 0) {
        const double perSecond = bytes_ / seconds;
        rate = Format("%.1f KiB/s", KiB(std::uint64_t(perSecond)));
        left = Duration((totalBytes_ - bytes_) / perSecond);
    }
    return Format("programming %3d%%  %u/%u records  %.1f/%.1f KiB  %s  %s left", int(percent), records_, total_,
                  KiB(bytes_), KiB(totalBytes_), rate.c_str(), left.c_str());
}

void Reporter::Checked(const std::string &file, const FirmwareFigures &f)
{
    if (json_) {
        QJsonArray ranges;
        for (const AddressRange &r : f.ranges)
            ranges.append(QJsonObject{{"start", qint64(r.start)}, {"length", qint64(r.length)}});
        Emit(QJsonObject{{"event", "checked"},
                         {"status", Code(ExitStatus::Upgraded)},
                         {"file", QString::fromLocal8Bit(file.c_str())},
                         {"records", qint64(f.records)},
                         {"dataRecords", qint64(f.dataRecords)},
                         {"dataBytes", qint64(f.dataBytes)},
                         {"outsideRecords", qint64(f.outsideRecords)},
                         {"ranges", ranges},
                         {"start", qint64(f.crcStart)},
                         {"length", qint64(f.crcLength)},
                         {"crc", int(f.crc)}});
        return;
    }
    std::string text = "file: " + file + "\n";
    text += Format("records: %u\n", f.records);
    text += Format("data records: %u\n", f.dataRecords);
    text += Format("data bytes: %llu\n", static_cast<unsigned long long>(f.dataBytes));
    for (const AddressRange &r : f.ranges)
        text += Format("range: 0x%08X-0x%08X (%u bytes)\n", r.start, r.start + r.length - 1, r.length);
    if (f.ranges.empty())
        text += "range: none\n";
    if (f.outsideRecords > 0)
        text += Format("outside the flash image: %u data records (sent, but not in the CRC)\n", f.outsideRecords);
    text += Format("READ_CRC start: 0x%08X\n", f.crcStart);
    text += Format("READ_CRC length: %u\n", f.crcLength);
    text += Format("READ_CRC crc: 0x%04X\n", f.crc);
    Out(text);
}

void Reporter::Connecting(const std::string &ip, unsigned port, unsigned tries)
{
    // The run's clock starts here; every seconds figure in the closing events counts from it.
    runStart_ = Clock::now();
    phase_ = Phase::Connecting;
    phaseText_ = Format("connecting to %s:%u", ip.c_str(), port);
    Status(phaseText_ + Format(" (up to %u tries, 200 ms apart)", tries), true);
}

void Reporter::Connected(unsigned major, unsigned minor)
{
    // The text lines honour --quiet, while the JSON event is still emitted in JSON mode.
    if (!quiet_)
        Out("\nConected to Bootloader ver info " + Version(major, minor) + "\nErasing flash...\n");
    Emit(QJsonObject{{"event", "connected"},
                     {"major", int(major)},
                     {"minor", int(minor)},
                     {"version", QString::fromStdString(Version(major, minor))}});
    phase_ = Phase::Erasing;
    phaseText_ = "connected to bootloader " + Version(major, minor) + "; erasing flash";
    Status(phaseText_, true);
}

void Reporter::Erased(const FirmwareFigures &f)
{
    if (!quiet_)
        Out("Flash erased, starting firmware download...\n");
    Emit(QJsonObject{{"event", "erased"}});
    total_ = f.records;
    totalBytes_ = f.dataBytes;
    // The totals and the programming clock stored here feed every later progress line and the
    // final rate.
    programStart_ = Clock::now();
    phase_ = Phase::Programming;
    Status(Format("erased; programming %u records (%.1f KiB)", total_, KiB(totalBytes_)), true);
}

void Reporter::Programmed(std::uint32_t records, std::uint64_t bytes)
{
    records_ = records;
    bytes_ = bytes;
    const int percent = total_ ? int(records * 100.0 / total_) : 100;
    // A JSON progress event is written once per whole percent and for the last batch, while the
    // text status still sees every call.
    if (percent != jsonPercent_ || records == total_) {
        jsonPercent_ = percent;
        Emit(QJsonObject{{"event", "progress"},
                         {"records", qint64(records)},
                         {"total", qint64(total_)},
                         {"bytes", qint64(bytes)},
                         {"totalBytes", qint64(totalBytes_)},
                         {"percent", total_ ? int(records * 1000.0 / total_) / 10.0 : 100.0}});
    }
    Status(ProgressText(), false);
}

void Reporter::Completed()
{
    const double seconds = Seconds(programStart_);
    // Permanent, so the programming summary stays on screen after the live line is gone.
    Permanent(Format("programmed 100%%  %u/%u records  %.1f KiB in %.1f s (%.1f KiB/s)", records_, total_,
                     KiB(bytes_), seconds, seconds > 0 ? KiB(bytes_) / seconds : 0.0));
    phase_ = Phase::Done;
}

void Reporter::Upgraded()
{
    Out("\n\nFIRMWARE SUCCESSFULLY UPGRADED\nPower Cycle the board\n");
}

void Reporter::Verifying(const FirmwareFigures &f)
{
    phase_ = Phase::Verifying;
    phaseText_ = Format("verifying: READ_CRC over 0x%08X + %u bytes", f.crcStart, f.crcLength);
    Status(phaseText_, true);
}

void Reporter::Verified(const FirmwareFigures &f, std::uint16_t boardCrc)
{
    verified_ = true;
    crc_ = boardCrc;
    crcStart_ = f.crcStart;
    crcLength_ = f.crcLength;
    Out(Format("Verified: the board's CRC 0x%04X matches the file's (start 0x%08X, length %u)\n", boardCrc,
               f.crcStart, f.crcLength));
}

void Reporter::NoCrcReported()
{
    crcMissing_ = true;
    Out("The board did not report a CRC: the upgrade is not verified\n");
}

void Reporter::ConnectedToCompare(unsigned major, unsigned minor, const FirmwareFigures &f)
{
    if (!quiet_)
        Out("\nConected to Bootloader ver info " + Version(major, minor) + "\n");
    Emit(QJsonObject{{"event", "connected"},
                     {"major", int(major)},
                     {"minor", int(minor)},
                     {"version", QString::fromStdString(Version(major, minor))}});
    phase_ = Phase::Verifying;
    phaseText_ = Format("connected to bootloader %s; comparing: READ_CRC over 0x%08X + %u bytes",
                        Version(major, minor).c_str(), f.crcStart, f.crcLength);
    Status(phaseText_, true);
}

void Reporter::Compared(const FirmwareFigures &f, std::uint16_t boardCrc)
{
    ClearLive();
    liveText_.clear();
    phase_ = Phase::Done;
    // Matches only when the board's CRC equals the file's CRC over the same window.
    const bool matches = boardCrc == f.crc;
    if (matches)
        Out(Format("The board's CRC 0x%04X matches the file's (start 0x%08X, length %u)\n", boardCrc, f.crcStart,
                   f.crcLength));
    else
        Out(Format("The board's CRC 0x%04X differs from the file's 0x%04X (start 0x%08X, length %u)\n", boardCrc,
                   f.crc, f.crcStart, f.crcLength));
    // A differing CRC maps to the VerifyFailed code and a match to Upgraded.
    const ExitStatus status = matches ? ExitStatus::Upgraded : ExitStatus::VerifyFailed;
    Emit(QJsonObject{{"event", matches ? "matches" : "differs"},
                     {"status", Code(status)},
                     {"crc", int(boardCrc)},
                     {"fileCrc", int(f.crc)},
                     {"start", qint64(f.crcStart)},
                     {"length", qint64(f.crcLength)},
                     {"seconds", int(Seconds(runStart_) * 100) / 100.0}});
}

void Reporter::Jumping()
{
    phase_ = Phase::Jumping;
    phaseText_ = "starting the application: JMP_TO_APP";
    Status(phaseText_, true);
}

void Reporter::Jumped()
{
    jumped_ = true;
    Out("JMP_TO_APP sent: the board starts its application\n");
}

void Reporter::Tick(int triesSent, int tries)
{
    switch (phase_) {
    case Phase::Connecting:
    case Phase::Erasing:
    case Phase::Verifying:
        // A try count of 0 shows the phase text alone; otherwise, e.g. " (try 3 of 10)" is
        // appended.
        Status(tries > 0 ? phaseText_ + Format(" (try %d of %d)", triesSent, tries) : phaseText_, false);
        break;
    case Phase::Programming:
        Status(ProgressText(), false);
        break;
    default:
        break;
    }
}

void Reporter::Succeeded()
{
    ClearLive();
    liveText_.clear();
    phase_ = Phase::Done;
    // The name prefers jumped over verified, and verified over upgraded; crcReported: false marks
    // a run whose board sent no CRC.
    QJsonObject event{{"event", jumped_ ? "jumped" : verified_ ? "verified" : "upgraded"},
                      {"status", Code(ExitStatus::Upgraded)},
                      {"records", qint64(total_)},
                      {"bytes", qint64(totalBytes_)},
                      {"seconds", int(Seconds(runStart_) * 100) / 100.0},
                      {"verified", verified_}};
    if (verified_) {
        event.insert("crc", int(crc_));
        event.insert("start", qint64(crcStart_));
        event.insert("length", qint64(crcLength_));
    }
    if (crcMissing_)
        event.insert("crcReported", false);
    Emit(event);
}

void Reporter::Failed(ExitStatus status, const char *windowLine, const std::string &reason)
{
    ClearLive();
    liveText_.clear();
    phase_ = Phase::Done;
    // The optional window line is printed in text mode before the error, which always goes to the
    // error stream.
    if (windowLine)
        Out(std::string("\n") + windowLine + "\n");
    Error(reason);
    Emit(QJsonObject{{"event", "failed"}, {"status", Code(status)}, {"reason", QString::fromStdString(reason)}});
}
