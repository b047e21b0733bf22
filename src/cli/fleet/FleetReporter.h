#pragma once

#include "Console.h"
#include "FleetBoard.h"

#include <QJsonObject>
#include <QList>

#include <cstdio>
#include <string>

// What a fleet run tells its user. On a terminal (standard error) one live line per
// board, redrawn in place at most every tick; elsewhere a line per board event of note
// (connected, erased, each 25 %, the end). --json: every board event on standard output
// with a "board" field. At the end a summary table on standard output, or the "summary"
// event. Main thread only; nothing else writes while a fleet runs.
class FleetReporter
{
public:
    // `compare`: the boards were compared, not upgraded (the count line says so).
    FleetReporter(bool json, bool quiet, bool live, bool compare, std::FILE *out = stdout, std::FILE *err = stderr);
    FleetReporter(const FleetReporter &) = delete;
    FleetReporter &operator=(const FleetReporter &) = delete;

    // A board's event, after `board` has taken it (`before` is its percentage before).
    void Event(const FleetBoard &board, QJsonObject event, double before);
    // A board ended without a final event of its run (interrupted or not
    // started): with --json the fleet gives it a final event of its own.
    void Ended(const FleetBoard &board);
    // Redraws the live lines when something changed.
    void Tick(const QList<FleetBoard> &boards, qint64 nowMs);
    void Summary(const QList<FleetBoard> &boards, int status, qint64 nowMs);
    // A line of the run's own on standard error, above the live lines ("ostrelin-cli: " + text).
    void Say(const QString &text);

private:
    void Note(const FleetBoard &board, const QString &text);
    void NoteEnd(const FleetBoard &board);
    void Emit(QJsonObject event, const FleetBoard &board);
    void DrawLive(const QList<FleetBoard> &boards, qint64 nowMs);
    QStringList LiveLines(const QList<FleetBoard> &boards, qint64 nowMs) const;
    void PrintTable(const QList<FleetBoard> &boards);

    const bool json_;
    const bool quiet_;
    const bool live_;
    const bool compare_;
    Console console_;
    bool dirty_ = true;
};

// The summary's last line: "3 of 4 boards succeeded", "3 of 4 boards succeeded (1
// unchanged)" when some were left as they were, with --compare "2 of 4 boards match, 1
// differs, 1 failed"; boards that never started are counted apart.
QString CountLine(const QList<FleetBoard> &boards, bool compare);

// The live line of one board: address, phase, percent, rate.
QString LiveLine(const FleetBoard &board, qint64 nowMs);
