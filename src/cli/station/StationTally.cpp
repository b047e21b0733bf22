#include "StationTally.h"

#include "EventNames.h"
#include "ExitStatus.h"

namespace {

QString Counts(const StationTally &t)
{
    QString text = QString("%1 upgraded, %2 unchanged, %3 failed").arg(t.upgraded).arg(t.unchanged).arg(t.failed);
    if (t.interrupted > 0)
        text += QString(", %1 interrupted").arg(t.interrupted);
    return text;
}

} // namespace

void StationTally::Add(ResultKind kind)
{
    ++handled;
    switch (kind) {
    case ResultKind::Upgraded: ++upgraded; break;
    case ResultKind::Unchanged: ++unchanged; break;
    case ResultKind::Failed: ++failed; break;
    case ResultKind::Interrupted: ++interrupted; break;
    }
}

double StationTally::PerHour(double seconds) const
{
    return seconds < 1.0 ? 0.0 : handled * 3600.0 / seconds;
}

int StationTally::Status(int stopSignal, bool recordLost) const
{
    if (stopSignal > 0)
        return 128 + stopSignal;
    if (recordLost)
        return Code(ExitStatus::RecordLost);
    return failed > 0 ? Code(ExitStatus::SomeBoardFailed) : 0;
}

QString StationTally::Header(double seconds) const
{
    return QString("%1 handled: %2; %3 boards/h").arg(handled).arg(Counts(*this)).arg(PerHour(seconds), 0, 'f', 1);
}

QString StationTally::Closing(double seconds) const
{
    return QString("%1 %2 handled in %3 s: %4 (%5 per hour)")
        .arg(handled)
        .arg(handled == 1 ? "board" : "boards")
        .arg(seconds, 0, 'f', 0)
        .arg(Counts(*this))
        .arg(PerHour(seconds), 0, 'f', 1);
}

QJsonObject StationTally::Summary(int status, double seconds) const
{
    return QJsonObject{{EventField::Event, EventName::Summary},
                       {EventField::Status, status},
                       {EventField::Handled, handled},
                       {EventField::UpgradedCount, upgraded},
                       {EventField::UnchangedCount, unchanged},
                       {EventField::FailedCount, failed},
                       {EventField::InterruptedCount, interrupted},
                       {EventField::Seconds, qRound64(seconds * 100) / 100.0},
                       {EventField::BoardsPerHour, qRound64(PerHour(seconds) * 10) / 10.0}};
}
