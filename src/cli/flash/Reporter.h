#pragma once

#include "CommandTimings.h"
#include "RunOutcome.h"
#include "Verification.h"

#include <cstdint>
#include <memory>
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
    // --compare, in place of Connected: READ_CRC over `range` follows, nothing is erased.
    virtual void Comparing(unsigned major, unsigned minor, const FlashRange &range);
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

    // The end: exactly once per run, success or failure.
    virtual void Finished(const RunResult &result) = 0;
};

// Hands every event to each reporter in turn, in the order they were added.
class Reporters : public Reporter
{
public:
    void Add(std::unique_ptr<Reporter> reporter) { list_.push_back(std::move(reporter)); }

    void Checked(const std::string &file, const FirmwareFigures &figures) override;
    void Connecting(const std::string &ip, unsigned port, const CommandTiming &timing) override;
    void Connected(unsigned major, unsigned minor) override;
    void Comparing(unsigned major, unsigned minor, const FlashRange &range) override;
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
    void Finished(const RunResult &result) override;

private:
    std::vector<std::unique_ptr<Reporter>> list_;
};
