/*
 * Counts a station's board results by kind and turns the counts into its exit status, its screen
 * header, its closing line and its JSON summary event. Add is called once per board result;
 * Header, Closing and Summary each take the elapsed seconds and share PerHour, so each shows a
 * rate only once the run has lasted RATE_MIN_SECONDS and some board has ended other than
 * interrupted.
 */
#include "StationTally.h"

#include "EventNames.h"
#include "ExitStatus.h"

namespace {

// The three main counts always appear, even at zero; interrupted appears only when at least one
// board was, so "9 upgraded, 2 unchanged, 1 failed" stays short.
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
    // handled grows before the switch, so a kind the switch does not name still counts as handled.
    ++handled;
    switch (kind) {
    case ResultKind::Upgraded: ++upgraded; break;
    case ResultKind::Unchanged: ++unchanged; break;
    case ResultKind::Failed: ++failed; break;
    case ResultKind::Interrupted: ++interrupted; break;
    }
}

std::optional<double> StationTally::PerHour(double seconds) const
{
    // Interrupted boards do not count toward the rate: 12 handled with 2 interrupted over 1800 s
    // gives 10 * 3600 / 1800 = 20 boards/h.
    const qint64 ended = handled - interrupted;
    if (seconds < RATE_MIN_SECONDS || ended <= 0)
        return std::nullopt;
    return ended * 3600.0 / seconds;
}

int StationTally::Status(int stopSignal, bool recordLost) const
{
    // A signal outranks everything, so SIGINT (2) gives 130 even when a record was lost or a board
    // failed; after that, a lost record outranks failures.
    if (stopSignal > 0)
        return 128 + stopSignal;
    if (recordLost)
        return Code(ExitStatus::RecordLost);
    return failed > 0 ? Code(ExitStatus::SomeBoardFailed) : 0;
}

QString StationTally::Header(double seconds) const
{
    QString text = QString("%1 handled: %2").arg(handled).arg(Counts(*this));
    if (const std::optional<double> rate = PerHour(seconds))
        text += QString("; %1 boards/h").arg(*rate, 0, 'f', 1);
    return text;
}

QString StationTally::Closing(double seconds) const
{
    QString text = QString("%1 %2 handled in %3 s: %4")
                       .arg(handled)
                       .arg(handled == 1 ? "board" : "boards")
                       .arg(seconds, 0, 'f', seconds < 10 ? 1 : 0)
                       .arg(Counts(*this));
    if (const std::optional<double> rate = PerHour(seconds))
        text += QString(" (%1 per hour)").arg(*rate, 0, 'f', 1);
    return text;
}

QJsonObject StationTally::Summary(int status, double seconds) const
{
    // Seconds are rounded to hundredths (1520.456 becomes 1520.46) and the rate to tenths before
    // they go into the event.
    QJsonObject summary{{EventField::Event, EventName::Summary},
                        {EventField::Status, status},
                        {EventField::Handled, handled},
                        {EventField::UpgradedCount, upgraded},
                        {EventField::UnchangedCount, unchanged},
                        {EventField::FailedCount, failed},
                        {EventField::InterruptedCount, interrupted},
                        {EventField::Seconds, qRound64(seconds * 100) / 100.0}};
    if (const std::optional<double> rate = PerHour(seconds))
        summary.insert(EventField::BoardsPerHour, qRound64(*rate * 10) / 10.0);
    return summary;
}
