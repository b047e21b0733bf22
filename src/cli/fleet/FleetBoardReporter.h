#pragma once

#include "FleetBoard.h"
#include "Reporter.h"

class QElapsedTimer;

// One board of a fleet told by its run's reporter calls, as FleetBoard::Apply is told by
// the run's JSON events: the stage, the version, the progress, attempts and the end, with
// the same words, status, reason, CRC and slices as the final JSON event gives. Every
// progress figure the run shows reaches the board (each whole percent's and each tick's),
// where the JSON writes a few. `clock`: the fleet's,
// for the board's times; it outlives the reporter, as the board does.
class FleetBoardReporter : public Reporter
{
public:
    FleetBoardReporter(FleetBoard &board, const QElapsedTimer &clock)
        : board_(board)
        , clock_(clock)
    {}

    void Connected(unsigned major, unsigned minor) override;
    void Comparing(unsigned major, unsigned minor, const FlashRange &range) override;
    void Compared(const FlashRange &range, const std::optional<Verification> &verification) override;
    void Erased(std::uint32_t totalRecords, std::uint64_t totalBytes) override;
    void Programmed(std::uint32_t records, std::uint64_t bytes) override;
    void Verifying(const FlashRange &range) override;
    void Retrying(int attempt, int of, const RunResult &failed) override;
    void Finished(const RunResult &result) override;

private:
    qint64 Now() const;

    FleetBoard &board_;
    const QElapsedTimer &clock_;
    std::uint32_t total_ = 0; // records in the file, from Erased
    std::uint64_t totalBytes_ = 0;
};
