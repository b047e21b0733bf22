#pragma once

#include "BoardResult.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// What the station has handled since it started: each board's result once, by kind.
struct StationTally
{
    qint64 handled = 0;
    qint64 upgraded = 0; // verified, upgraded or jumped
    qint64 unchanged = 0;
    qint64 failed = 0;
    qint64 interrupted = 0;

    void Add(ResultKind kind);
    // Runs shorter than this tell no rate.
    static constexpr double RATE_MIN_SECONDS = 60.0;

    // Boards that ended (not interrupted) per hour over `seconds` since the start;
    // nothing for a run too short to say (under RATE_MIN_SECONDS, or no board ended).
    std::optional<double> PerHour(double seconds) const;
    // The station's exit status: 128 + the signal that stopped it; else 7 when a record
    // was lost, 6 when a board failed, 0 otherwise (also when none was handled).
    int Status(int stopSignal, bool recordLost) const;

    // "12 handled: 9 upgraded, 2 unchanged, 1 failed; 28.4 boards/h", the screen's head
    // (without the rate while there is none).
    QString Header(double seconds) const;
    // "12 boards handled in 1520 s: ... (28.4 per hour)", the plain output's last line
    // (a time under 10 s with a tenth, and no rate when there is none).
    QString Closing(double seconds) const;
    // The summary event, boardsPerHour in it only when there is a rate.
    QJsonObject Summary(int status, double seconds) const;
};
