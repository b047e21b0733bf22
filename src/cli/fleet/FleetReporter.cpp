/*
 * Renders a fleet's boards for its user in the ways chosen at construction: live lines redrawn in
 * place, a plain note per board event of note, and JSON events tagged with the board's address.
 * Event takes each board event after the board has applied it, and it sets dirty_, which Tick
 * checks before redrawing. Ended writes a final event of the fleet's own for a board whose run
 * gave none. Summary closes the run: the live lines are drawn once more and kept, then comes
 * either the table with CountLine's totals or the JSON summary event.
 */
#include "FleetReporter.h"

#include "EventNames.h"
#include "ExitStatus.h"
#include "JsonLine.h"
#include "LocalText.h"
#include "ResultWord.h"

#include <QJsonArray>
#include <QVector>

#include <algorithm>

namespace {

// The stage's word in a live line; a value outside the enum gives an empty word.
QString Stage(FleetBoard::Stage stage)
{
    switch (stage) {
    case FleetBoard::Stage::Waiting: return "waiting";
    case FleetBoard::Stage::Connecting: return "connecting";
    case FleetBoard::Stage::Erasing: return "erasing";
    case FleetBoard::Stage::Programming: return "programming";
    case FleetBoard::Stage::Verifying: return "verifying";
    case FleetBoard::Stage::Comparing: return "comparing";
    case FleetBoard::Stage::Done: return "done";
    }
    return QString();
}

} // namespace

QString LiveLine(const FleetBoard &b, qint64 nowMs)
{
    // Padded to 21 columns so the stage column lines up across boards; a longer address pushes its
    // own line to the right.
    const QString name = b.address.Text().leftJustified(21);
    // The figures before the reason, which may be long and is cut at the screen's edge.
    if (b.stage == FleetBoard::Stage::Done)
        return QString("%1 %2 %3 s  %4  %5")
            .arg(name, b.result.leftJustified(11))
            .arg(b.Seconds(), 5, 'f', 1)
            .arg(CrcText(b.crc).leftJustified(6), b.reason)
            .trimmed();
    QString line = name + " " + Stage(b.stage).leftJustified(11);
    // The percentage and the rate appear only while bytes are programmed or checked; 51200 bytes/s
    // shows as "  50.0 KiB/s".
    if (b.stage == FleetBoard::Stage::Programming || b.stage == FleetBoard::Stage::Verifying)
        line += QString(" %1%  %2 KiB/s").arg(int(b.percent), 3).arg(b.Rate(nowMs) / 1024.0, 6, 'f', 1);
    return line;
}

// Quiet wins over live: a quiet run draws no live lines, and its console is set up without them.
FleetReporter::FleetReporter(bool json, bool quiet, bool live, bool compare, std::FILE *out, std::FILE *err)
    : json_(json)
    , quiet_(quiet)
    , live_(live && !quiet)
    , compare_(compare)
    , console_(live_, out, err)
{}

void FleetReporter::Note(const FleetBoard &board, const QString &text)
{
    // Notes are for plain output only: quiet says nothing, and live shows the same things in its
    // lines.
    if (quiet_ || live_)
        return;
    console_.Line(LocalText(board.address.Text() + ": " + text));
}

void FleetReporter::Say(const QString &text)
{
    console_.Line(LocalText("ostrelin-cli: " + text));
}

void FleetReporter::Emit(QJsonObject event, const FleetBoard &board)
{
    event.insert(EventField::Board, board.address.Text());
    console_.Out(JsonLine(event));
}

void FleetReporter::Event(const FleetBoard &board, QJsonObject event, double before)
{
    // Any event may change a live line, so the next Tick redraws.
    dirty_ = true;
    const QString name = event.value(EventField::Event).toString();
    if (json_)
        Emit(event, board);
    // The board's final event: the board has ended on the fleet's clock and the event carries a
    // numeric status.
    if (board.stage == FleetBoard::Stage::Done && board.endedMs >= 0 && event.value(EventField::Status).isDouble()) {
        NoteEnd(board);
    } else if (name == EventName::Connected) {
        Note(board, "connected to bootloader " + board.version);
    } else if (name == EventName::Retrying) {
        Note(board, QString("attempt %1 of %2 failed: %3; trying again")
                        .arg(event.value(EventField::Attempt).toInt())
                        .arg(event.value(EventField::Of).toInt())
                        .arg(event.value(EventField::Reason).toString()));
    } else if (name == EventName::Erased) {
        Note(board, "erased");
    } else if (name == EventName::Progress) {
        // Each quarter once: the percentage crossed 25, 50, 75 or reached 100.
        const int quarter = int(board.percent) / 25;
        // Example: from 48 to 52 % the quarter goes from 0 to 1, giving "programming 25%"; from 10
        // to 20 % nothing is noted; a jump from 20 to 80 % notes only 75 %.
        if (quarter > int(before) / 25 && quarter > 0)
            Note(board, QString("programming %1%").arg(quarter * 25));
    }
}

void FleetReporter::Ended(const FleetBoard &board)
{
    if (json_) {
        // The shape of a board's own final event.
        QJsonObject event{
            {EventField::Event, board.result}, {EventField::Status, board.status}, {EventField::Reason, board.reason}};
        if (board.result != ResultWord::Interrupted)
            event.insert(EventField::Attempts, board.attempts);
        if (board.status == Code(ExitStatus::VerifyFailed))
            event.insert(EventField::Verified, false);
        Emit(event, board);
    }
    NoteEnd(board);
}

void FleetReporter::NoteEnd(const FleetBoard &board)
{
    dirty_ = true;
    // Example: "verified (status 0, 12.3 s, CRC 0x5D3A, serial 1001)"; the serial part appears
    // only with --serial-at.
    Note(board, QString("%1 (status %2, %3 s, CRC %4%5)")
                    .arg(board.ResultText())
                    .arg(board.status)
                    .arg(board.Seconds(), 0, 'f', 1)
                    .arg(CrcText(board.crc), board.serial ? QString(", serial %1").arg(*board.serial) : QString()));
}

QStringList FleetReporter::LiveLines(const QList<FleetBoard> &boards, qint64 nowMs) const
{
    const Console::Screen screen = console_.ScreenSize();
    QStringList lines;
    // Two screen rows stay free, with at least one line even on a tiny screen: 24 rows leave 22
    // lines.
    const int room = std::max(1, screen.rows - 2);
    if (boards.size() <= room) {
        for (const FleetBoard &b : boards)
            lines << LiveLine(b, nowMs);
    } else {
        // More boards than lines: the ones at work, then a count of the others.
        int waiting = 0, done = 0, failed = 0, notStarted = 0;
        for (const FleetBoard &b : boards) {
            if (b.stage == FleetBoard::Stage::Waiting)
                ++waiting;
            else if (b.stage == FleetBoard::Stage::Done && !b.started)
                ++notStarted;
            else if (b.stage == FleetBoard::Stage::Done)
                ++done, failed += b.Succeeded() ? 0 : 1;
            else if (lines.size() < room - 1)
                lines << LiveLine(b, nowMs);
        }
        QString count = QString("%1 waiting, %2 done (%3 failed)").arg(waiting).arg(done).arg(failed);
        if (notStarted > 0)
            count += QString(", %1 not started").arg(notStarted);
        lines << count;
    }
    return lines;
}

void FleetReporter::DrawLive(const QList<FleetBoard> &boards, qint64 nowMs)
{
    console_.Live(LocalLines(LiveLines(boards, nowMs)));
    // Drawing clears dirty_, so an idle fleet is not redrawn on every tick.
    dirty_ = false;
}

void FleetReporter::Tick(const QList<FleetBoard> &boards, qint64 nowMs)
{
    // Rates change with time alone, so the lines are redrawn while anything is at work.
    if (live_ && (dirty_ || std::any_of(boards.begin(), boards.end(), [](const FleetBoard &b) {
                      return b.stage == FleetBoard::Stage::Programming;
                  })))
        DrawLive(boards, nowMs);
}

void FleetReporter::PrintTable(const QList<FleetBoard> &boards)
{
    QList<QStringList> rows{{"board", "version", "seconds", "crc", "result"}};
    for (const FleetBoard &b : boards)
        rows << QStringList{b.address.Text(), b.version.isEmpty() ? "-" : b.version,
                            QString::number(b.Seconds(), 'f', 1), CrcText(b.crc), b.ResultText()};
    // Each column is as wide as its widest cell, the header included.
    QVector<int> widths(5, 0);
    for (const QStringList &row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c) {
            // Seconds right-aligned, the result not padded.
            const QString cell = c == 2   ? row[c].rightJustified(widths[c])
                                 : c == 4 ? row[c]
                                          : row[c].leftJustified(widths[c]);
            line += (c ? "  " : "") + cell;
        }
        text += line + "\n";
    }
    text += CountLine(boards, compare_) + "\n";
    console_.Out(LocalText(text));
}

void FleetReporter::Summary(const QList<FleetBoard> &boards, int status, qint64 nowMs)
{
    if (live_) {
        DrawLive(boards, nowMs); // the boards' last lines stay above the summary
        console_.KeepLive();
    }
    // Without --json the table goes to standard output; with it, only the summary event does.
    if (!json_) {
        PrintTable(boards);
        return;
    }
    QJsonArray list;
    for (const FleetBoard &b : boards)
        list.append(b.Summary());
    const QJsonObject event{
        {EventField::Event, EventName::Summary}, {EventField::Status, status}, {EventField::Boards, list}};
    console_.Out(JsonLine(event));
}

QString CountLine(const QList<FleetBoard> &boards, bool compare)
{
    int succeeded = 0, differs = 0, notStarted = 0, unchanged = 0;
    for (const FleetBoard &b : boards) {
        succeeded += b.Succeeded() ? 1 : 0;
        differs += b.Differs() ? 1 : 0;
        notStarted += b.stage == FleetBoard::Stage::Done && !b.started ? 1 : 0;
        unchanged += b.Succeeded() && b.result == ResultWord::Unchanged ? 1 : 0;
    }
    // Failed is whatever is left: boards that neither succeeded, differ nor never started,
    // including any not yet done. Example: 4 boards, 2 succeeded, 1 differs, none unstarted gives
    // 1 failed.
    const int failed = int(boards.size()) - succeeded - differs - notStarted;
    QString line = compare ? QString("%1 of %2 boards match, %3 %4")
                                 .arg(succeeded)
                                 .arg(boards.size())
                                 .arg(differs)
                                 .arg(differs == 1 ? "differs" : "differ")
                           : QString("%1 of %2 boards succeeded").arg(succeeded).arg(boards.size());
    // Among those that succeeded: left as they were (--skip-current).
    if (unchanged > 0)
        line += QString(" (%1 unchanged)").arg(unchanged);
    // Without --compare, failures show only as the gap in "N of M boards succeeded".
    if (compare && failed > 0)
        line += QString(", %1 failed").arg(failed);
    if (notStarted > 0)
        line += QString(", %1 not started").arg(notStarted);
    return line;
}
