#pragma once

#include "CommandTimings.h"
#include "RunOutcome.h"
#include "Verification.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FirmwareFigures;

// What a run tells its user, one call per event in the order they happen. The run
// object of ostrelin-cli calls them; a parent that runs boards as child processes can
// call them from the children's JSON events. Every call has a default that ignores it.
// Main thread only.
class Reporter
{
public:
    virtual ~Reporter() = default;

    // --check: the file's figures; Finished follows.
    virtual void Checked(const std::string &file, const FirmwareFigures &figures);

    virtual void Connecting(const std::string &ip, unsigned port, const CommandTiming &timing);
    virtual void Connected(unsigned major, unsigned minor);
    // --compare and --skip-current, in place of Connected: READ_CRC over `range` follows,
    // nothing is erased yet.
    virtual void Comparing(unsigned major, unsigned minor, const FlashRange &range);
    // --skip-current: the board does not hold the file of `range` (the READ_CRC answer's
    // verdict, or none when it went unanswered); ERASE_FLASH follows and the upgrade goes on.
    virtual void Compared(const FlashRange &range, const std::optional<Verification> &verification);
    // --skip-current: the board holds the file (the name as given; empty for standard
    // input) and is left as it is; `jumpFollows`: JMP_TO_APP comes next. Finished follows.
    virtual void Unchanged(const std::string &file, const Verification &verification, bool jumpFollows);
    virtual void Erased(std::uint32_t totalRecords, std::uint64_t totalBytes);
    // After Erased, when the file also has data records outside the application flash:
    // they are sent, but READ_CRC cannot check them.
    virtual void Uncovered(std::uint32_t records, std::uint64_t bytes);
    virtual void Programmed(std::uint32_t records, std::uint64_t bytes);
    virtual void ProgramCompleted();
    virtual void Verifying(const FlashRange &range);
    // A READ_CRC answer that verified the upgrade; the others end the run.
    virtual void CrcChecked(const Verification &verification);
    // The result is known to be good; `jumpFollows`: JMP_TO_APP comes next.
    virtual void Upgraded(bool jumpFollows);
    virtual void Jumping();
    virtual void Jumped();
    // Tries made so far of the command being sent, about every 100 ms while waiting.
    virtual void Tick(int triesSent, int tries);
    // --attempts: attempt `attempt` of `of` ended so (`failed`), and another starts from
    // Connecting.
    virtual void Retrying(int attempt, int of, const RunResult &failed);

    // The end: exactly once per run, success or failure.
    virtual void Finished(const RunResult &result) = 0;
};

// The percentage shown for `records` acknowledged of `total`, to a tenth; 100 for a file
// of none.
double ProgressPercent(std::uint32_t records, std::uint32_t total);

// Hands every event to each reporter in turn, in the order they were added.
class Reporters : public Reporter
{
public:
    void Add(std::unique_ptr<Reporter> reporter) { list_.push_back(std::move(reporter)); }

    void Checked(const std::string &file, const FirmwareFigures &figures) override;
    void Connecting(const std::string &ip, unsigned port, const CommandTiming &timing) override;
    void Connected(unsigned major, unsigned minor) override;
    void Comparing(unsigned major, unsigned minor, const FlashRange &range) override;
    void Compared(const FlashRange &range, const std::optional<Verification> &verification) override;
    void Unchanged(const std::string &file, const Verification &verification, bool jumpFollows) override;
    void Erased(std::uint32_t totalRecords, std::uint64_t totalBytes) override;
    void Uncovered(std::uint32_t records, std::uint64_t bytes) override;
    void Programmed(std::uint32_t records, std::uint64_t bytes) override;
    void ProgramCompleted() override;
    void Verifying(const FlashRange &range) override;
    void CrcChecked(const Verification &verification) override;
    void Upgraded(bool jumpFollows) override;
    void Jumping() override;
    void Jumped() override;
    void Tick(int triesSent, int tries) override;
    void Retrying(int attempt, int of, const RunResult &failed) override;
    void Finished(const RunResult &result) override;

private:
    std::vector<std::unique_ptr<Reporter>> list_;
};
