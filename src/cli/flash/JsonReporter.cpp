/*
 * Turns reporter calls into JSON objects. Each one passes through Emit, which adds the board and
 * MAC where known, and then Write, which puts one line on the console. Connecting only records the
 * board's address. Erased stores the totals that Programmed uses to thin progress events, and
 * Retrying resets that thinning for the next attempt. Finished picks the final event's fields by
 * outcome, testing in order: checked, interrupted, unchanged, compared, failed, and finally
 * succeeded.
 */
#include "JsonReporter.h"

#include "RecordedName.h"
#include "ResultWord.h"

#include "Console.h"
#include "EventNames.h"
#include "FirmwareFile.h"
#include "JsonLine.h"
#include "TextFormat.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The longest gap between progress events while the record count keeps changing.
constexpr auto LIVENESS_PERIOD = std::chrono::seconds(1);

// The slices a verdict checked, and the one it names.
QJsonObject WithSlices(QJsonObject event, const Verification &v)
{
    // The count of slices checked is always written; the slice index only when the verdict names
    // one.
    event.insert(EventField::Slices, int(v.slicesChecked));
    if (v.slice)
        event.insert(EventField::Slice, int(v.slice->index));
    return event;
}

} // namespace

void JsonReporter::Emit(QJsonObject event)
{
    // board_ is empty until the first Connecting, so earlier events carry no board field. mac_ is
    // set only in Finished, so only the final event carries a MAC.
    if (!board_.empty())
        event.insert(EventField::Board, QString::fromStdString(board_));
    if (!mac_.empty())
        event.insert(EventField::Mac, QString::fromStdString(mac_));
    Write(event);
}

void JsonReporter::Write(const QJsonObject &event)
{
    console_.Out(JsonLine(event));
}

void JsonReporter::EmitFinal(QJsonObject event, const RunResult &result)
{
    // A result refused before any attempt has none, and omits the field.
    if (result.attempts > 0)
        event.insert(EventField::Attempts, result.attempts);
    if (result.serial)
        event.insert(EventField::Serial, double(*result.serial));
    Emit(event);
}

void JsonReporter::Checked(const std::string &file, const FirmwareFigures &f)
{
    // The ranges inside and the ones outside are each written as an array of start and length
    // objects.
    QJsonArray ranges;
    for (const AddressRange &r : f.ranges)
        ranges.append(QJsonObject{{EventField::Start, qint64(r.start)}, {EventField::Length, qint64(r.length)}});
    QJsonArray outside;
    for (const AddressRange &r : f.outside)
        outside.append(QJsonObject{{EventField::Start, qint64(r.start)}, {EventField::Length, qint64(r.length)}});
    // A good check carries the Upgraded status code.
    Emit(QJsonObject{{EventField::Event, EventName::Checked},
                     {EventField::Status, Code(ExitStatus::Upgraded)},
                     {EventField::File, RecordedName(QByteArray::fromStdString(file))},
                     {EventField::Format, FormatName(f.origin.format)},
                     {EventField::Records, qint64(f.records)},
                     {EventField::DataRecords, qint64(f.dataRecords)},
                     {EventField::DataBytes, qint64(f.dataBytes)},
                     {EventField::OutsideRecords, qint64(f.outsideRecords)},
                     {EventField::OutsideBytes, qint64(f.outsideBytes)},
                     {EventField::Outside, outside},
                     {EventField::Ranges, ranges},
                     {EventField::Start, qint64(f.crcStart)},
                     {EventField::Length, qint64(f.crcLength)},
                     {EventField::Crc, int(f.crc)},
                     {EventField::Sha256, QString::fromStdString(f.sha256)}});
}

void JsonReporter::Connecting(const std::string &ip, unsigned port, const CommandTiming &)
{
    // Emits nothing; it only names the board for the events that follow, and is set again on each
    // attempt.
    board_ = ip + ":" + std::to_string(port);
}

void JsonReporter::Connected(unsigned major, unsigned minor)
{
    Emit(QJsonObject{{EventField::Event, EventName::Connected},
                     {EventField::Major, int(major)},
                     {EventField::Minor, int(minor)},
                     {EventField::Version, QString::fromStdString(VersionText(major, minor))}});
}

void JsonReporter::Comparing(unsigned major, unsigned minor, const FlashRange &)
{
    // The comparison range is left out here; the Compared event reports it.
    Connected(major, minor);
}

void JsonReporter::Erased(std::uint32_t totalRecords, std::uint64_t totalBytes)
{
    // Kept for Programmed's percentage and for the totals in every progress event.
    total_ = totalRecords;
    totalBytes_ = totalBytes;
    Emit(QJsonObject{{EventField::Event, EventName::Erased}});
}

void JsonReporter::Programmed(std::uint32_t records, std::uint64_t bytes)
{
    // Each whole percent once, the last batch whatever its percentage, and at least once
    // a second while the figures move: a fleet takes any event of its child for a sign
    // of life, however long a percent takes.
    const int percent = total_ ? int(records * 100.0 / total_) : 100;
    const Clock::time_point now = Clock::now();
    // An event is skipped when the record count hasn't moved. It is also skipped when the
    // percentage is unchanged, the batch isn't the last, and under a second has passed. For
    // example, with 2000 records, 1005 after 1000 is skipped within the second, but 2000 is always
    // written.
    if (records == records_ || (percent == percent_ && records != total_ && now - lastProgress_ < LIVENESS_PERIOD))
        return;
    percent_ = percent;
    records_ = records;
    lastProgress_ = now;
    Emit(QJsonObject{{EventField::Event, EventName::Progress},
                     {EventField::Records, qint64(records)},
                     {EventField::Total, qint64(total_)},
                     {EventField::Bytes, qint64(bytes)},
                     {EventField::TotalBytes, qint64(totalBytes_)},
                     {EventField::Percent, ProgressPercent(records, total_)}});
}

void JsonReporter::Verifying(const FlashRange &range)
{
    Emit(QJsonObject{{EventField::Event, EventName::Verifying},
                     {EventField::Start, qint64(range.start)},
                     {EventField::Length, qint64(range.length)},
                     {EventField::FileCrc, int(range.crc)}});
}

void JsonReporter::Compared(const FlashRange &range, const std::optional<Verification> &verification)
{
    QJsonObject event{{EventField::Event, EventName::Compared},
                      {EventField::Start, qint64(range.start)},
                      {EventField::Length, qint64(range.length)},
                      {EventField::FileCrc, int(range.crc)}};
    // The board's own, where it reported one.
    if (verification && verification->outcome == VerifyOutcome::Differs)
        event.insert(EventField::Crc, int(verification->boardCrc));
    // Slice fields are added only when READ_CRC gave a verification.
    Emit(verification ? WithSlices(event, *verification) : event);
}

void JsonReporter::Retrying(int attempt, int of, const RunResult &failed)
{
    // The next attempt's progress starts from nothing.
    percent_ = -1;
    records_ = 0;
    Emit(QJsonObject{{EventField::Event, EventName::Retrying},
                     {EventField::Attempt, attempt},
                     {EventField::Of, of},
                     {EventField::Reason, QString::fromStdString(ReasonOf(failed))}});
}

void JsonReporter::Finished(const RunResult &result)
{
    mac_ = result.mac; // the final event names the board's MAC address where the host knows it
    if (board_.empty())
        board_ = result.where; // a stop before the first try: the same end as one after it
    if (result.outcome == Outcome::Checked)
        return; // "checked" was the final event
    // A stop's end is the same in every attempt: a forced exit writes it as prepared before the run.
    if (result.outcome == Outcome::Interrupted) {
        Emit(QJsonObject{{EventField::Event, ResultWordOf(result)}, {EventField::Status, Code(StatusOf(result))}});
        return;
    }
    // The board already held the file. The event carries the board's CRC, the range, the time and
    // whether it jumped. An Unchanged or compared result without a verification falls through to
    // the later branches.
    if (result.outcome == Outcome::Unchanged && result.verification) {
        const Verification &v = *result.verification;
        EmitFinal(WithSlices(QJsonObject{{EventField::Event, ResultWordOf(result)},
                                         {EventField::Status, Code(StatusOf(result))},
                                         {EventField::Crc, int(v.boardCrc)},
                                         {EventField::Start, qint64(v.file.start)},
                                         {EventField::Length, qint64(v.file.length)},
                                         {EventField::Seconds, int(result.seconds * 100) / 100.0},
                                         {EventField::Jumped, result.jumped}},
                             v),
                  result);
        return;
    }
    // A --compare verdict, which names the file's CRC as well as the board's.
    if ((result.outcome == Outcome::Matches || result.outcome == Outcome::Differs) && result.verification) {
        const Verification &v = *result.verification;
        EmitFinal(WithSlices(QJsonObject{{EventField::Event, ResultWordOf(result)},
                                         {EventField::Status, Code(StatusOf(result))},
                                         {EventField::Crc, int(v.boardCrc)},
                                         {EventField::FileCrc, int(v.file.crc)},
                                         {EventField::Start, qint64(v.file.start)},
                                         {EventField::Length, qint64(v.file.length)},
                                         {EventField::Seconds, int(result.seconds * 100) / 100.0}},
                             v),
                  result);
        return;
    }
    // A failure carries its reason. "verified": false is added only when the failure's status is
    // VerifyFailed.
    if (!Succeeded(result)) {
        QJsonObject event{{EventField::Event, ResultWordOf(result)},
                          {EventField::Status, Code(StatusOf(result))},
                          {EventField::Reason, QString::fromStdString(ReasonOf(result))}};
        if (StatusOf(result) == ExitStatus::VerifyFailed)
            event.insert(EventField::Verified, false);
        // The CRC the board reported for the range, where it reported another one.
        if (result.verification && result.verification->outcome == VerifyOutcome::Differs)
            event.insert(EventField::Crc, int(result.verification->boardCrc));
        EmitFinal(result.verification ? WithSlices(event, *result.verification) : event, result);
        return;
    }
    // A success counts as verified only when a verification exists and says so; the board's CRC,
    // range and slices are written only then.
    const bool verified = result.verification && result.verification->verified();
    QJsonObject event{{EventField::Event, ResultWordOf(result)},
                      {EventField::Status, Code(StatusOf(result))},
                      {EventField::Records, qint64(result.totalRecords)},
                      {EventField::Bytes, qint64(result.totalBytes)},
                      {EventField::Seconds, int(result.seconds * 100) / 100.0},
                      {EventField::Verified, verified}};
    if (verified) {
        event.insert(EventField::Crc, int(result.verification->boardCrc));
        event.insert(EventField::Start, qint64(result.verification->file.start));
        event.insert(EventField::Length, qint64(result.verification->file.length));
        event = WithSlices(event, *result.verification);
    }
    EmitFinal(event, result);
}
