#pragma once

#include "BoardList.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One board of a fleet run as its child's JSON events tell it. The child's events are
// the single-board CLI's: "connected", "compared", "erased", "progress", "verifying",
// "retrying" (another attempt starts) and one final event, the one with a "status"
// (upgraded, verified, jumped, unchanged, failed, matches, differs, interrupted and any
// the child may add later). Other events are informational.
// A board run in this process is told the same by its reporter calls (FleetBoardReporter).
struct FleetBoard
{
    enum class Stage { Waiting, Connecting, Erasing, Programming, Verifying, Comparing, Done };

    BoardAddress address;
    Stage stage = Stage::Waiting;
    QString version; // "MAJOR:MINOR" once connected
    double percent = 0;
    qint64 bytes = 0;
    qint64 totalBytes = 0;
    bool started = false;  // its child was started
    qint64 startedMs = -1; // on the fleet's clock
    qint64 erasedMs = -1;
    qint64 endedMs = -1;
    int attempts = 0; // runs its child has started (--attempts); its final event's count at the end

    // The end.
    QString result; // the final event's name, "failed" or "interrupted"
    int status = -1;
    QString reason;
    std::optional<int> crc;    // the board's, when it reported one
    std::optional<int> slices; // the slices of the range checked, when its final event says
    QString mac;            // the board's, when its child found it in the neighbour table
    std::optional<qint64> serial; // --serial-at: the serial written into it

    // Takes one child event at `nowMs`; true when it was the final one. `comparesFirst`:
    // the child asks READ_CRC after connecting (--compare, --skip-current), for the stage
    // shown then.
    bool Apply(const QJsonObject &event, qint64 nowMs, bool comparesFirst);
    // Ends the board without a final event of its child.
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

// The reason of a board whose child the fleet stopped before its end.
constexpr const char *PARTLY_PROGRAMMED = "stopped before its end: its flash may be partly programmed, run again";

// How a child ended that gave no final event, as the fleet saw it.
struct ChildExit
{
    int exitCode = 0;   // of a normal exit
    int signal = 0;     // > 0: killed by this signal
    int fleetStop = 0;  // > 0: the fleet was stopping its children for this signal
    QString killReason; // not empty: the fleet killed it as hung, for this reason
    QString lastError;  // the last line it wrote on standard error
};

// A board's CRC as the lines show it ("0x5D3A"), "-" where it reported none.
QString CrcText(const std::optional<int> &crc);

// Ends `board`, whose child exited without a final event: interrupted when the fleet
// was stopping it; failed otherwise, with the child's own exit status where it gave
// one, else the status its own check of the phase it was in would have given.
void EndWithoutResult(FleetBoard &board, const ChildExit &exit, qint64 nowMs);

// "SIGKILL", "SIGSEGV", ...; "signal N" for one without a name.
QString SignalName(int signal);

// The fleet's exit status: 128 + the signal that stopped it; otherwise 0 when every
// board succeeded, 6 when one failed, 5 when none failed but one differs (--compare).
int FleetStatus(const QList<FleetBoard> &boards, int stopSignal);
