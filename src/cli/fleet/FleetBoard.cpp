/*
 * Keeps a fleet board's end and derives its figures from it. End fixes the result and the times.
 * Seconds and Rate turn the fleet clock's milliseconds into a duration and a throughput.
 * ResultText and Summary render the end for the table and for the summary event. FleetStatus folds
 * all the boards and any stop signal into the fleet's exit status.
 */
#include "FleetBoard.h"

#include "EventNames.h"
#include "ExitStatus.h"
#include "ResultWord.h"

namespace {

// The status of a board whose CRC differs from the file's; it is also the fleet's status when
// differing boards are its only non-successes.
constexpr int DIFFERS = Code(ExitStatus::VerifyFailed);

} // namespace

void FleetBoard::End(const QString &how, int code, const QString &why, qint64 nowMs)
{
    stage = Stage::Done;
    result = how;
    status = code;
    reason = why;
    endedMs = nowMs;
    // A board ended without ever starting takes its end as its start, so its start and end agree
    // and Seconds gives 0.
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
    // Example: 65536 bytes 2000 ms after the erase give 32768 bytes/s; before the erase, at the
    // erase's own millisecond or with no bytes yet, 0.
    return erasedMs < 0 || ms <= 0 || bytes <= 0 ? 0.0 : bytes * 1000.0 / ms;
}

QString FleetBoard::ResultText() const
{
    if (stage != Stage::Done)
        return "unfinished";
    // Example: result "verified", 2 attempts, no reason gives "verified after 2 attempts"; with a
    // reason it is appended after ": ".
    const QString how = attempts > 1 ? QString("%1 after %2 attempts").arg(result).arg(attempts) : result;
    return reason.isEmpty() ? how : how + ": " + reason;
}

QJsonObject FleetBoard::Summary() const
{
    // Seconds are cut, not rounded, to two decimals: 3.14159 s becomes int(314.159) = 314, so
    // 3.14.
    QJsonObject o{{EventField::Board, address.Text()},
                  {EventField::Result, result},
                  {EventField::Status, status},
                  {EventField::Seconds, int(Seconds() * 100) / 100.0},
                  {EventField::Attempts, attempts}};
    if (!version.isEmpty())
        o.insert(EventField::Version, version);
    if (!reason.isEmpty())
        o.insert(EventField::Reason, reason);
    if (crc)
        o.insert(EventField::Crc, *crc);
    if (!mac.isEmpty())
        o.insert(EventField::Mac, mac);
    if (serial)
        o.insert(EventField::Serial, double(*serial));
    return o;
}

bool FleetBoard::Differs() const
{
    // The status and the result word must both say so, and only once the board is done.
    return stage == Stage::Done && status == DIFFERS && result == ResultWord::Differs;
}

QString CrcText(const std::optional<int> &crc)
{
    // Upper-case hex padded to four digits: 0x5d3a shows as 0x5D3A, and 0xA as 0x000A.
    return crc ? "0x" + QString::number(*crc, 16).toUpper().rightJustified(4, '0') : QString("-");
}

int FleetStatus(const QList<FleetBoard> &boards, int stopSignal)
{
    // A stop outranks every board's result: SIGINT (2) gives 130.
    if (stopSignal > 0)
        return 128 + stopSignal;
    bool differs = false;
    // A differing board only sets a mark; any other unsuccessful board returns the failure status
    // at once, so one failure outranks any number of differences.
    for (const FleetBoard &b : boards) {
        if (b.Differs())
            differs = true;
        else if (!b.Succeeded())
            return Code(ExitStatus::SomeBoardFailed);
    }
    return differs ? DIFFERS : 0;
}
