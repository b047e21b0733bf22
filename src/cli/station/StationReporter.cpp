/*
 * Turns the station's slots and tally into what its user sees. With --json these are JSON lines on
 * standard output; otherwise they are result lines and, when live, the slot lines redrawn by Tick.
 * SlotLine draws one slot, and LiveLines fits the slots to the screen's height. Summary draws the
 * live lines a last time, keeps them on screen, then prints the closing tally.
 */
#include "StationReporter.h"

#include "BoardResult.h"
#include "EventNames.h"
#include "FleetReporter.h"
#include "JsonLine.h"
#include "LocalText.h"

#include <algorithm>

QString SlotLine(const StationSlot &slot, qint64 nowMs)
{
    const FleetBoard &b = slot.board;
    const QString name = b.address.Text().leftJustified(21);
    switch (slot.state.phase()) {
    case SlotState::Phase::Waiting: return name + " waiting";
    case SlotState::Phase::Working:
        // A working slot whose result is already in is drawn as a done one.
        if (b.stage == FleetBoard::Stage::Done) // its result is known
            break;
        return LiveLine(b, nowMs) + (b.attempts > 1 ? QString("  attempt %1").arg(b.attempts) : QString());
    case SlotState::Phase::Done: break;
    }
    // "Remove the board" before the reason, which may be long and is cut at the edge.
    return QString("%1 %2 remove the board  %3 s  %4  %5")
        .arg(name, b.result.leftJustified(11))
        .arg(b.Seconds(), 0, 'f', 1)
        .arg(CrcText(b.crc), b.reason)
        .trimmed();
}

StationReporter::StationReporter(bool json, bool quiet, bool live, std::FILE *out, std::FILE *err)
    : json_(json)
    , quiet_(quiet)
    , live_(live && !quiet)
    , console_(live_, out, err)
{}

void StationReporter::Event(const FleetBoard &board, QJsonObject event)
{
    // Without --json the jobs' events are not shown at all.
    if (!json_)
        return;
    event.insert(EventField::Board, board.address.Text());
    console_.Out(JsonLine(event));
}

void StationReporter::Result(const StationSlot &slot, const FirmwareIdentity &firmware)
{
    // Standard output may be the terminal the live lines are on: they step aside.
    if (json_)
        console_.Out(JsonLine(ResultEvent(slot.board, firmware)));
    else if (!quiet_ || !slot.board.Succeeded())
        console_.Out(LocalText(ResultLine(slot.board) + "\n"));
}

void StationReporter::Error(const QString &text)
{
    console_.Line(LocalText("ostrelin-cli: error: " + text));
}

void StationReporter::Say(const QString &text)
{
    console_.Line(LocalText("ostrelin-cli: " + text));
}

QStringList StationReporter::LiveLines(const std::vector<StationSlot> &fixture, const StationTally &tally,
                                       double seconds, qint64 nowMs) const
{
    QStringList lines{tally.Header(seconds)};
    // The screen's rows less two, at least one: 24 rows leave room for 22 lines, the header
    // included.
    const int room = std::max(1, console_.ScreenSize().rows - 2);
    if (int(fixture.size()) < room) {
        for (const StationSlot &slot : fixture)
            lines << SlotLine(slot, nowMs);
        return lines;
    }
    // More slots than lines: the ones that are not waiting, then a count of the others.
    int waiting = 0;
    // With 40 slots on 24 rows, the slots that are not waiting fill the list up to 22 lines,
    // header included, and the count of waiting slots follows.
    for (const StationSlot &slot : fixture) {
        if (slot.state.phase() == SlotState::Phase::Waiting)
            ++waiting;
        else if (lines.size() < room)
            lines << SlotLine(slot, nowMs);
    }
    lines << QString("%1 of %2 slots waiting").arg(waiting).arg(fixture.size());
    return lines;
}

void StationReporter::Tick(const std::vector<StationSlot> &fixture, const StationTally &tally, double seconds,
                           qint64 nowMs)
{
    if (!live_)
        return;
    console_.Live(LocalLines(LiveLines(fixture, tally, seconds, nowMs)));
}

void StationReporter::Summary(const std::vector<StationSlot> &fixture, const StationTally &tally, int status,
                              double seconds, qint64 nowMs)
{
    if (json_) {
        console_.Out(JsonLine(tally.Summary(status, seconds)));
        return;
    }
    // The last live lines stay on the screen, the closing tally below them.
    Tick(fixture, tally, seconds, nowMs);
    console_.KeepLive();
    console_.Out(LocalText(tally.Closing(seconds) + "\n"));
}
