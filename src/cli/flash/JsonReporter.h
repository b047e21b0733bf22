#pragma once

#include "Reporter.h"

#include <chrono>

class Console;
class QJsonObject;

// --json: one JSON object per line on standard output for each event of note (progress
// at each whole percent, and at least once a second while it moves; "compared" and
// "retrying" between attempts), and one final event ("upgraded", "verified", "jumped",
// "unchanged" or "failed"; "checked" for --check). Every event from the first try to
// reach the board on names it (`board`, ADDRESS:PORT), as a fleet's events do.
class JsonReporter : public Reporter
{
public:
    explicit JsonReporter(Console &console)
        : console_(console)
    {}

    void Checked(const std::string &file, const FirmwareFigures &figures) override;
    void Connecting(const std::string &ip, unsigned port, const CommandTiming &timing) override;
    void Connected(unsigned major, unsigned minor) override;
    void Comparing(unsigned major, unsigned minor, const FlashRange &range) override;
    void Erased(std::uint32_t totalRecords, std::uint64_t totalBytes) override;
    void Programmed(std::uint32_t records, std::uint64_t bytes) override;
    void Verifying(const FlashRange &range) override;
    void Compared(const FlashRange &range, const std::optional<Verification> &verification) override;
    void Retrying(int attempt, int of, const RunResult &failed) override;
    void Finished(const RunResult &result) override;

protected:
    // Where each event goes: a line on the console's standard output; a many-board run
    // takes the event itself.
    virtual void Write(const QJsonObject &event);

private:
    using Clock = std::chrono::steady_clock;

    void Emit(QJsonObject event);
    // A final event: with the attempts made, where the run reached the board at all.
    void EmitFinal(QJsonObject event, const RunResult &result);

    Console &console_;
    std::uint32_t total_ = 0;
    std::uint64_t totalBytes_ = 0;
    // The last progress event: its whole percentage, records and time.
    int percent_ = -1;
    std::uint32_t records_ = 0;
    Clock::time_point lastProgress_{};
    std::string board_; // from the first try to reach it on
    std::string mac_;   // set for the final event
};
