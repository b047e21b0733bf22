#include "FleetBoard.h"

#include "ExitStatus.h"

#include <QJsonValue>

namespace {

constexpr int DIFFERS = Code(ExitStatus::VerifyFailed);

} // namespace

bool FleetBoard::Apply(const QJsonObject &event, qint64 nowMs, bool verify, bool compare)
{
    if (stage == Stage::Done)
        return false;
    const QString name = event.value("event").toString();
    if (event.value("status").isDouble()) {
        End(name, event.value("status").toInt(), event.value("reason").toString(), nowMs);
        if (event.value("crc").isDouble())
            crc = event.value("crc").toInt();
        mac = event.value("mac").toString();
        return true;
    }
    if (name == "connected") {
        version = event.value("version").toString();
        stage = compare ? Stage::Comparing : Stage::Erasing;
    } else if (name == "erased") {
        stage = Stage::Programming;
        erasedMs = nowMs;
    } else if (name == "progress") {
        percent = event.value("percent").toDouble();
        bytes = qint64(event.value("bytes").toDouble());
        totalBytes = qint64(event.value("totalBytes").toDouble());
        if (event.value("records").toInt() >= event.value("total").toInt() && verify)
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
    return reason.isEmpty() ? result : result + ": " + reason;
}

QJsonObject FleetBoard::Summary() const
{
    QJsonObject o{
        {"board", address.Text()}, {"result", result}, {"status", status}, {"seconds", int(Seconds() * 100) / 100.0}};
    if (!version.isEmpty())
        o.insert("version", version);
    if (!reason.isEmpty())
        o.insert("reason", reason);
    if (crc)
        o.insert("crc", *crc);
    if (!mac.isEmpty())
        o.insert("mac", mac);
    return o;
}

int FleetStatus(const QList<FleetBoard> &boards, int stopSignal)
{
    if (stopSignal > 0)
        return 128 + stopSignal;
    bool differs = false;
    for (const FleetBoard &b : boards) {
        if (b.status == DIFFERS && b.result == "differs")
            differs = true;
        else if (!b.Succeeded())
            return Code(ExitStatus::SomeBoardFailed);
    }
    return differs ? DIFFERS : 0;
}
