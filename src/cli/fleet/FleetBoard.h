#pragma once

#include "BoardList.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One board of a fleet or a station as its run's reporter calls tell it
// (FleetBoardReporter): its stage, version, progress and attempts on the way, and its
// end with the words, status, reason, CRC and slices of its final JSON event.
struct FleetBoard
{
    enum class Stage { Waiting, Connecting, Erasing, Programming, Verifying, Comparing, Done };

    BoardAddress address;
    Stage stage = Stage::Waiting;
    QString version; // "MAJOR:MINOR" once connected
    double percent = 0;
    qint64 bytes = 0;
    qint64 totalBytes = 0;
    bool started = false;  // its job was started
    qint64 startedMs = -1; // on the fleet's clock
    qint64 erasedMs = -1;
    qint64 endedMs = -1;
    int attempts = 0; // runs its job has started (--attempts); its final event's count at the end

    // The end.
    QString result; // the final event's name, "failed" or "interrupted"
    int status = -1;
    QString reason;
    std::optional<int> crc;    // the board's, when it reported one
    std::optional<int> slices; // the slices of the range checked, when its final event says
    QString mac;            // the board's, when its run found it in the neighbour table
    std::optional<qint64> serial; // --serial-at: the serial written into it

    // Ends the board at `nowMs`.
    void End(const QString &result, int status, const QString &reason, qint64 nowMs);

    bool Succeeded() const { return stage == Stage::Done && status == 0; }
    // --compare: the board answered with another CRC than the file's.
    bool Differs() const;
    double Seconds() const;
    // Bytes per second since the erase, 0 before the first batch.
    double Rate(qint64 nowMs) const;
    // "verified", "failed: REASON", "verified after 2 attempts", ...: the result column.
    QString ResultText() const;
    // The board in the summary event.
    QJsonObject Summary() const;
};

// The reason of a board whose job its fleet or station stopped before its end.
constexpr const char *PARTLY_PROGRAMMED = "stopped before its end: its flash may be partly programmed, run again";

// A board's CRC as the lines show it ("0x5D3A"), "-" where it reported none.
QString CrcText(const std::optional<int> &crc);

// The fleet's exit status: 128 + the signal that stopped it; otherwise 0 when every
// board succeeded, 6 when one failed, 5 when none failed but one differs (--compare).
int FleetStatus(const QList<FleetBoard> &boards, int stopSignal);
