#pragma once

#include "Console.h"
#include "FirmwareIdentity.h"
#include "StationSlot.h"
#include "StationTally.h"

#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <vector>

// What the station tells its user. On a terminal (standard error) a head line with the
// tally and one live line per slot, redrawn in place each tick. Standard output gets one
// line per board result (with --quiet only the failed and interrupted ones) and the
// closing tally; nothing per poll. --json instead: every job's event with a "board"
// field, one `result` event per board and the `summary` at the end. Main thread only.
class StationReporter
{
public:
    StationReporter(bool json, bool quiet, bool live, std::FILE *out = stdout, std::FILE *err = stderr);
    StationReporter(const StationReporter &) = delete;
    StationReporter &operator=(const StationReporter &) = delete;

    // Whether there are live lines to redraw at each tick.
    bool live() const { return live_; }
    void Event(const FleetBoard &board, QJsonObject event);
    void Result(const StationSlot &slot, const FirmwareIdentity &firmware);
    void Error(const QString &text);
    // A line of the station's own on standard error, as Error's ("ostrelin-cli: " + text).
    void Say(const QString &text);
    void Tick(const std::vector<StationSlot> &fixture, const StationTally &tally, double seconds, qint64 nowMs);
    void Summary(const std::vector<StationSlot> &fixture, const StationTally &tally, int status, double seconds,
                 qint64 nowMs);

private:
    QStringList LiveLines(const std::vector<StationSlot> &fixture, const StationTally &tally, double seconds,
                          qint64 nowMs) const;
    const bool json_;
    const bool quiet_;
    const bool live_;
    Console console_;
};

// The live line of one slot: waiting, its job's phase and percent, or its result and
// that the board is to be removed.
QString SlotLine(const StationSlot &slot, qint64 nowMs);
