/*
 * Declares a reporter that writes the run's lines through a Console it does not own. It overrides
 * only the events it prints, and the rest keep Reporter's empty defaults. quiet_ is fixed at
 * construction and decides which lines that are not final are suppressed.
 */
#pragma once

#include "Reporter.h"

class Console;

// The window's lines on standard output, and the outcome of --check, --verify and
// --jump. With --quiet only the final lines.
class TextReporter : public Reporter
{
public:
    TextReporter(Console &console, bool quiet)
        : console_(console)
        , quiet_(quiet)
    {}

    void Checked(const std::string &file, const FirmwareFigures &figures) override;
    void Connected(unsigned major, unsigned minor) override;
    void Comparing(unsigned major, unsigned minor, const FlashRange &range) override;
    void Compared(const FlashRange &range, const std::optional<Verification> &verification) override;
    void Unchanged(const std::string &file, const Verification &verification, bool jumpFollows) override;
    void Erased(std::uint32_t totalRecords, std::uint64_t totalBytes) override;
    void Uncovered(std::uint32_t records, std::uint64_t bytes) override;
    void CrcChecked(const Verification &verification) override;
    void Upgraded(bool jumpFollows) override;
    void Jumped() override;
    void Finished(const RunResult &result) override;

private:
    // Held by reference, so the Console must outlive the reporter.
    Console &console_;
    const bool quiet_;
};
