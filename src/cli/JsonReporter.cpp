#include "JsonReporter.h"

#include "Console.h"
#include "FirmwareFile.h"
#include "TextFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

void JsonReporter::Emit(QJsonObject event)
{
    if (!mac_.empty())
        event.insert("mac", QString::fromStdString(mac_));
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
                     {"crc", int(f.crc)}});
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
    Connected(major, minor);
}

void JsonReporter::Erased(std::uint32_t totalRecords, std::uint64_t totalBytes)
{
    total_ = totalRecords;
    totalBytes_ = totalBytes;
    Emit(QJsonObject{{"event", "erased"}});
}

void JsonReporter::Programmed(std::uint32_t records, std::uint64_t bytes)
{
    // Each whole percent once, and the last batch whatever its percentage.
    const int percent = total_ ? int(records * 100.0 / total_) : 100;
    if (percent == percent_ && records != total_)
        return;
    percent_ = percent;
    Emit(QJsonObject{{"event", "progress"},
                     {"records", qint64(records)},
                     {"total", qint64(total_)},
                     {"bytes", qint64(bytes)},
                     {"totalBytes", qint64(totalBytes_)},
                     {"percent", total_ ? int(records * 1000.0 / total_) / 10.0 : 100.0}});
}

void JsonReporter::Finished(const RunResult &result)
{
    mac_ = result.mac; // the final event names the board's MAC address where the host knows it
    if (result.outcome == Outcome::Checked)
        return; // "checked" was the final event
    if (result.outcome == Outcome::Interrupted) {
        Emit(QJsonObject{{"event", "interrupted"}, {"status", Code(StatusOf(result))}});
        return;
    }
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
        if (StatusOf(result) == ExitStatus::VerifyFailed)
            event.insert("verified", false);
        // The CRC the board reported for the range, where it reported another one.
        if (result.verification && result.verification->outcome == VerifyOutcome::Differs)
            event.insert("crc", int(result.verification->boardCrc));
        Emit(event);
        return;
    }
    const bool verified = result.verification && result.verification->verified();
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
