#pragma once

#include "Reporter.h"

#include <chrono>

class Console;

// Progress and errors on standard error: on a terminal one live line, redrawn at most
// every 100 ms; elsewhere a line at each phase and at most one every 2 s within it.
// With --quiet only the error, and an attempt's failure when another follows.
class ProgressReporter : public Reporter
{
public:
    ProgressReporter(Console &console, bool quiet)
        : console_(console)
        , quiet_(quiet)
    {}

    void Connecting(const std::string &ip, unsigned port, const CommandTiming &timing) override;
    void Connected(unsigned major, unsigned minor) override;
    void Comparing(unsigned major, unsigned minor, const FlashRange &range) override;
    void Compared(const FlashRange &range, const std::optional<Verification> &verification) override;
    void Erased(std::uint32_t totalRecords, std::uint64_t totalBytes) override;
    void Programmed(std::uint32_t records, std::uint64_t bytes) override;
    void ProgramCompleted() override;
    void Verifying(const FlashRange &range) override;
    void Jumping() override;
    void Tick(int triesSent, int tries) override;
    void Retrying(int attempt, int of, const RunResult &failed) override;
    void Finished(const RunResult &result) override;

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { None, Connecting, Erasing, Programming, Verifying, Jumping, Done };

    // A new phase shows at once; updates within a phase are rate-limited.
    void Status(const std::string &text, bool newPhase);
    // A line that stays, above the live one.
    void Permanent(const std::string &text);
    std::string ProgressText() const;

    Console &console_;
    const bool quiet_;

    Phase phase_ = Phase::None;
    std::string phaseText_;
    std::string lastLine_; // last line written off a terminal
    Clock::time_point lastStatus_{};
    Clock::time_point programStart_{};

    std::uint32_t records_ = 0;
    std::uint32_t total_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t totalBytes_ = 0;
};
