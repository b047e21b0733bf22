/*
 * Tracks one board of a fleet from the JSON events its run emits, and derives the fleet's exit
 * status from all of its boards. Apply moves the board's stage on named events and ends it on any
 * event that carries a numeric status; once the stage is Done, it ignores every later event. End
 * fixes the result, status and times that Seconds, ResultText and Summary later read, while Rate
 * uses the byte count and erase time that Apply records. FleetStatus ranks a stop signal first,
 * then any board that failed, then any board whose CRC differs.
 */
#include "FleetBoard.h"

#include "EventNames.h"
#include "ExitStatus.h"

#include <QJsonValue>

namespace {

constexpr int DIFFERS = Code(ExitStatus::VerifyFailed);

} // namespace

bool FleetBoard::Apply(const QJsonObject &event, qint64 nowMs, bool compare)
{
    if (stage == Stage::Done)
        return false;
    const QString name = event.value(EventField::Event).toString();
    // A numeric status marks a final event, whatever its name; Apply returns true only here,
    // telling the caller that the board has ended.
    if (event.value(EventField::Status).isDouble()) {
        End(name, event.value(EventField::Status).toInt(), event.value(EventField::Reason).toString(), nowMs);
        if (event.value(EventField::Crc).isDouble())
            crc = event.value(EventField::Crc).toInt();
        mac = event.value(EventField::Mac).toString();
        return true;
    }
    if (name == EventName::Connected) {
        version = event.value(EventField::Version).toString();
        stage = compare ? Stage::Comparing : Stage::Erasing;
    } else if (name == EventName::Erased) {
        stage = Stage::Programming;
        erasedMs = nowMs;
    } else if (name == EventName::Progress) {
        percent = event.value(EventField::Percent).toDouble();
        bytes = qint64(event.value(EventField::Bytes).toDouble());
        totalBytes = qint64(event.value(EventField::TotalBytes).toDouble());
    } else if (name == EventName::Verifying) {
        stage = Stage::Verifying;
    }
    return false;
}

void FleetBoard::End(const QString &how, int code, const QString &why, qint64 nowMs)
{
    stage = Stage::Done;
    result = how;
    status = code;
    reason = why;
    endedMs = nowMs;
    // A board that ends without a recorded start gets a zero duration rather than none.
    if (startedMs < 0)
        startedMs = nowMs;
}

double FleetBoard::Seconds() const
{
    return startedMs < 0 || endedMs < 0 ? 0.0 : (endedMs - startedMs) / 1000.0;
}

double FleetBoard::Rate(qint64 nowMs) const
{
    const qint64 ms = nowMs - erasedMs;
    // Zero until Erased is seen and bytes have moved: 30000 bytes acknowledged 3000 ms after
    // Erased give 10000 bytes per second.
    return erasedMs < 0 || ms <= 0 || bytes <= 0 ? 0.0 : bytes * 1000.0 / ms;
}

QString FleetBoard::ResultText() const
{
    if (stage != Stage::Done)
        return "unfinished";
    return reason.isEmpty() ? result : result + ": " + reason;
}

QJsonObject FleetBoard::Summary() const
{
    QJsonObject o{{EventField::Board, address.Text()},
                  {EventField::Result, result},
                  {EventField::Status, status},
                  {EventField::Seconds, int(Seconds() * 100) / 100.0}};
    if (!version.isEmpty())
        o.insert(EventField::Version, version);
    if (!reason.isEmpty())
        o.insert(EventField::Reason, reason);
    if (crc)
        o.insert(EventField::Crc, *crc);
    if (!mac.isEmpty())
        o.insert(EventField::Mac, mac);
    return o;
}

int FleetStatus(const QList<FleetBoard> &boards, int stopSignal)
{
    // A stop signal wins over every board result: signal 2 gives 130.
    if (stopSignal > 0)
        return 128 + stopSignal;
    bool differs = false;
    for (const FleetBoard &b : boards) {
        // A board counts as differing only with both the VerifyFailed code and the differs name;
        // any other unsuccessful board returns SomeBoardFailed at once, even after differing ones.
        if (b.status == DIFFERS && b.result == EventName::Differs)
            differs = true;
        else if (!b.Succeeded())
            return Code(ExitStatus::SomeBoardFailed);
    }
    return differs ? DIFFERS : 0;
}
