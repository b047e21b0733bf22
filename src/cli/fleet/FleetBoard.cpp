#include "FleetBoard.h"

#include "EventNames.h"
#include "ExitStatus.h"
#include "ResultWord.h"

#include <QJsonValue>

#include <cstring>

namespace {

constexpr int DIFFERS = Code(ExitStatus::VerifyFailed);

// A board's status when its child gave none: the one its own stuck check would give.
int StatusOf(FleetBoard::Stage stage)
{
    switch (stage) {
    case FleetBoard::Stage::Erasing:
    case FleetBoard::Stage::Programming: return Code(ExitStatus::CommandUnanswered);
    case FleetBoard::Stage::Verifying:
    case FleetBoard::Stage::Comparing: return Code(ExitStatus::VerifyFailed);
    default: return Code(ExitStatus::NoBoard);
    }
}

} // namespace

bool FleetBoard::Apply(const QJsonObject &event, qint64 nowMs, bool comparesFirst)
{
    if (stage == Stage::Done)
        return false;
    const QString name = event.value(EventField::Event).toString();
    if (event.value(EventField::Status).isDouble()) {
        End(name, event.value(EventField::Status).toInt(), event.value(EventField::Reason).toString(), nowMs);
        if (event.value(EventField::Crc).isDouble())
            crc = event.value(EventField::Crc).toInt();
        if (event.value(EventField::Slices).isDouble())
            slices = event.value(EventField::Slices).toInt();
        mac = event.value(EventField::Mac).toString();
        if (event.value(EventField::Attempts).isDouble())
            attempts = event.value(EventField::Attempts).toInt();
        if (event.value(EventField::Serial).isDouble())
            serial = qint64(event.value(EventField::Serial).toDouble());
        return true;
    }
    if (name == EventName::Connected) {
        version = event.value(EventField::Version).toString();
        stage = comparesFirst ? Stage::Comparing : Stage::Erasing;
    } else if (name == EventName::Compared) {
        stage = Stage::Erasing;
    } else if (name == EventName::Retrying) {
        // The next attempt starts from READ_BOOT_INFO, with nothing programmed yet.
        stage = Stage::Connecting;
        percent = 0;
        bytes = 0;
        erasedMs = -1;
        attempts = event.value(EventField::Attempt).toInt(attempts) + 1;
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
    return erasedMs < 0 || ms <= 0 || bytes <= 0 ? 0.0 : bytes * 1000.0 / ms;
}

QString FleetBoard::ResultText() const
{
    if (stage != Stage::Done)
        return "unfinished";
    const QString how = attempts > 1 ? QString("%1 after %2 attempts").arg(result).arg(attempts) : result;
    return reason.isEmpty() ? how : how + ": " + reason;
}

QJsonObject FleetBoard::Summary() const
{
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
    return stage == Stage::Done && status == DIFFERS && result == ResultWord::Differs;
}

QString CrcText(const std::optional<int> &crc)
{
    return crc ? "0x" + QString::number(*crc, 16).toUpper().rightJustified(4, '0') : QString("-");
}

void EndWithoutResult(FleetBoard &board, const ChildExit &exit, qint64 nowMs)
{
    const QString said = exit.lastError.isEmpty() ? QString() : " (" + exit.lastError + ")";
    if (exit.fleetStop > 0)
        board.End(ResultWord::Interrupted, 128 + exit.fleetStop, PARTLY_PROGRAMMED, nowMs);
    else if (!exit.killReason.isEmpty())
        board.End(ResultWord::Failed, StatusOf(board.stage), exit.killReason, nowMs);
    else if (exit.signal > 0)
        board.End(ResultWord::Failed, StatusOf(board.stage), "ostrelin-cli killed by " + SignalName(exit.signal) + said,
                  nowMs);
    else
        board.End(ResultWord::Failed, exit.exitCode ? exit.exitCode : StatusOf(board.stage),
                  QString("ostrelin-cli ended without a result (exit status %1)").arg(exit.exitCode)
                      + (exit.lastError.isEmpty() ? QString() : ": " + exit.lastError),
                  nowMs);
}

QString SignalName(int signal)
{
    const char *name = signal > 0 ? ::sigabbrev_np(signal) : nullptr;
    return name ? QString("SIG") + name : QString("signal %1").arg(signal);
}

int FleetStatus(const QList<FleetBoard> &boards, int stopSignal)
{
    if (stopSignal > 0)
        return 128 + stopSignal;
    bool differs = false;
    for (const FleetBoard &b : boards) {
        if (b.Differs())
            differs = true;
        else if (!b.Succeeded())
            return Code(ExitStatus::SomeBoardFailed);
    }
    return differs ? DIFFERS : 0;
}
