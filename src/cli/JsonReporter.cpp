/*
 * Writes a run's events to the console as one compact JSON object per line. Erased stores the
 * record and byte totals that later Programmed calls use for percentages, and Programmed keeps the
 * last count, percentage and time it wrote so that it can drop lines that add nothing. Finished
 * writes one closing event chosen by the run's outcome, except after a check, whose checked event
 * was already the last.
 */
#include "JsonReporter.h"

#include "Console.h"
#include "FirmwareFile.h"
#include "TextFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr auto LIVENESS_PERIOD = std::chrono::seconds(1);

} // namespace

void JsonReporter::Emit(const QJsonObject &event)
{
    console_.Out(QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() + "\n");
}

void JsonReporter::Checked(const std::string &file, const FirmwareFigures &f)
{
    QJsonArray ranges;
    for (const AddressRange &r : f.ranges)
        ranges.append(QJsonObject{{"start", qint64(r.start)}, {"length", qint64(r.length)}});
    QJsonArray outside;
    for (const AddressRange &r : f.outside)
        outside.append(QJsonObject{{"start", qint64(r.start)}, {"length", qint64(r.length)}});
    // The checked event carries the Upgraded code as its status.
    Emit(QJsonObject{{"event", "checked"},
                     {"status", Code(ExitStatus::Upgraded)},
                     {"file", QString::fromLocal8Bit(file.c_str())},
                     {"records", qint64(f.records)},
                     {"dataRecords", qint64(f.dataRecords)},
                     {"dataBytes", qint64(f.dataBytes)},
                     {"outsideRecords", qint64(f.outsideRecords)},
                     {"outsideBytes", qint64(f.outsideBytes)},
                     {"outside", outside},
                     {"ranges", ranges},
                     {"start", qint64(f.crcStart)},
                     {"length", qint64(f.crcLength)},
                     {"crc", int(f.crc)},
                     {"sha256", QString::fromStdString(f.sha256)}});
}

void JsonReporter::Connected(unsigned major, unsigned minor)
{
    Emit(QJsonObject{{"event", "connected"},
                     {"major", int(major)},
                     {"minor", int(minor)},
                     {"version", QString::fromStdString(VersionText(major, minor))}});
}

void JsonReporter::Comparing(unsigned major, unsigned minor, const FlashRange &)
{
    // A compare run reports its connection just like an upgrade; the flash range is not written.
    Connected(major, minor);
}

void JsonReporter::Erased(std::uint32_t totalRecords, std::uint64_t totalBytes)
{
    // Kept for the percentages and byte totals of every later progress event.
    total_ = totalRecords;
    totalBytes_ = totalBytes;
    Emit(QJsonObject{{"event", "erased"}});
}

void JsonReporter::Programmed(std::uint32_t records, std::uint64_t bytes)
{
    // Each whole percent once, the last batch whatever its percentage, and at least once
    // a second while the figures move: a fleet takes any event of its child for a sign
    // of life, however long a percent takes.
    const int percent = total_ ? int(records * 100.0 / total_) : 100;
    const Clock::time_point now = Clock::now();
    // With total_ 1000, records 5 written 0.5 s after records 4 at the same 0% is dropped; the
    // same call 1.2 s later, or records 10 at 1%, is written, and records 1000 always is unless it
    // repeats the last count written.
    if (records == records_ || (percent == percent_ && records != total_ && now - lastProgress_ < LIVENESS_PERIOD))
        return;
    percent_ = percent;
    records_ = records;
    lastProgress_ = now;
    Emit(QJsonObject{{"event", "progress"},
                     {"records", qint64(records)},
                     {"total", qint64(total_)},
                     {"bytes", qint64(bytes)},
                     {"totalBytes", qint64(totalBytes_)},
                     {"percent", total_ ? int(records * 1000.0 / total_) / 10.0 : 100.0}});
}

void JsonReporter::Finished(const RunResult &result)
{
    if (result.outcome == Outcome::Checked)
        return; // "checked" was the final event
    if (result.outcome == Outcome::Interrupted) {
        Emit(QJsonObject{{"event", "interrupted"}, {"status", Code(StatusOf(result))}});
        return;
    }
    // A compare outcome without verification figures falls through to the failed or succeeded
    // branches below.
    if ((result.outcome == Outcome::Matches || result.outcome == Outcome::Differs) && result.verification) {
        const Verification &v = *result.verification;
        Emit(QJsonObject{{"event", v.verified() ? "matches" : "differs"},
                         {"status", Code(StatusOf(result))},
                         {"crc", int(v.boardCrc)},
                         {"fileCrc", int(v.file.crc)},
                         {"start", qint64(v.file.start)},
                         {"length", qint64(v.file.length)},
                         {"seconds", int(result.seconds * 100) / 100.0}});
        return;
    }
    if (!Succeeded(result)) {
        QJsonObject event{{"event", "failed"},
                          {"status", Code(StatusOf(result))},
                          {"reason", QString::fromStdString(ReasonOf(result))}};
        // A failed verification is also flagged by an explicit verified: false.
        if (StatusOf(result) == ExitStatus::VerifyFailed)
            event.insert("verified", false);
        Emit(event);
        return;
    }
    const bool verified = result.verification && result.verification->verified();
    // The name prefers jumped over verified, and verified over upgraded.
    QJsonObject event{{"event", result.jumped ? "jumped"
                                : verified    ? "verified"
                                              : "upgraded"},
                      {"status", Code(StatusOf(result))},
                      {"records", qint64(result.totalRecords)},
                      {"bytes", qint64(result.totalBytes)},
                      {"seconds", int(result.seconds * 100) / 100.0},
                      {"verified", verified}};
    if (verified) {
        event.insert("crc", int(result.verification->boardCrc));
        event.insert("start", qint64(result.verification->file.start));
        event.insert("length", qint64(result.verification->file.length));
    }
    Emit(event);
}
