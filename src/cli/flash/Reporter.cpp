/*
 * Gives every Reporter event an empty default, so a reporter overrides only the events it shows.
 * Finished has no default, so each concrete reporter must supply it. Reporters fans each event out
 * to every added reporter, front to back in the order they were added. ProgressPercent turns
 * acknowledged records into a percentage that is cut, not rounded, to a tenth.
 */
#include "Reporter.h"

void Reporter::Checked(const std::string &, const FirmwareFigures &)
{}
void Reporter::Connecting(const std::string &, unsigned, const CommandTiming &)
{}
void Reporter::Connected(unsigned, unsigned)
{}
void Reporter::Comparing(unsigned, unsigned, const FlashRange &)
{}
void Reporter::Compared(const FlashRange &, const std::optional<Verification> &)
{}
void Reporter::Unchanged(const std::string &, const Verification &, bool)
{}
void Reporter::Erased(std::uint32_t, std::uint64_t)
{}
void Reporter::Uncovered(std::uint32_t, std::uint64_t)
{}
void Reporter::Programmed(std::uint32_t, std::uint64_t)
{}
void Reporter::ProgramCompleted()
{}
void Reporter::Verifying(const FlashRange &)
{}
void Reporter::CrcChecked(const Verification &)
{}
void Reporter::Upgraded(bool)
{}
void Reporter::Jumping()
{}
void Reporter::Jumped()
{}
void Reporter::Tick(int, int)
{}
void Reporter::Retrying(int, int, const RunResult &)
{}

double ProgressPercent(std::uint32_t records, std::uint32_t total)
{
    // The fraction is scaled to tenths of a percent in double, so large counts cannot overflow,
    // and the int cast cuts it before dividing by ten. For 2 of 3 records, 666.66 becomes 666 and
    // then 66.6. A total of 0 gives 100 instead of dividing by zero.
    return total ? int(records * 1000.0 / total) / 10.0 : 100.0;
}

// Every forwarding method walks list_ from the front, so a reporter added earlier sees each event
// first. RecordReporter relies on this to have its record on disk before a later reporter prints
// the final line.
void Reporters::Checked(const std::string &file, const FirmwareFigures &figures)
{
    for (auto &r : list_)
        r->Checked(file, figures);
}

void Reporters::Connecting(const std::string &ip, unsigned port, const CommandTiming &timing)
{
    for (auto &r : list_)
        r->Connecting(ip, port, timing);
}

void Reporters::Connected(unsigned major, unsigned minor)
{
    for (auto &r : list_)
        r->Connected(major, minor);
}

void Reporters::Comparing(unsigned major, unsigned minor, const FlashRange &range)
{
    for (auto &r : list_)
        r->Comparing(major, minor, range);
}

void Reporters::Compared(const FlashRange &range, const std::optional<Verification> &verification)
{
    for (auto &r : list_)
        r->Compared(range, verification);
}

void Reporters::Unchanged(const std::string &file, const Verification &verification, bool jumpFollows)
{
    for (auto &r : list_)
        r->Unchanged(file, verification, jumpFollows);
}

void Reporters::Erased(std::uint32_t totalRecords, std::uint64_t totalBytes)
{
    for (auto &r : list_)
        r->Erased(totalRecords, totalBytes);
}

void Reporters::Uncovered(std::uint32_t records, std::uint64_t bytes)
{
    for (auto &r : list_)
        r->Uncovered(records, bytes);
}

void Reporters::Programmed(std::uint32_t records, std::uint64_t bytes)
{
    for (auto &r : list_)
        r->Programmed(records, bytes);
}

void Reporters::ProgramCompleted()
{
    for (auto &r : list_)
        r->ProgramCompleted();
}

void Reporters::Verifying(const FlashRange &range)
{
    for (auto &r : list_)
        r->Verifying(range);
}

void Reporters::CrcChecked(const Verification &verification)
{
    for (auto &r : list_)
        r->CrcChecked(verification);
}

void Reporters::Upgraded(bool jumpFollows)
{
    for (auto &r : list_)
        r->Upgraded(jumpFollows);
}

void Reporters::Jumping()
{
    for (auto &r : list_)
        r->Jumping();
}

void Reporters::Jumped()
{
    for (auto &r : list_)
        r->Jumped();
}

void Reporters::Tick(int triesSent, int tries)
{
    for (auto &r : list_)
        r->Tick(triesSent, tries);
}

void Reporters::Retrying(int attempt, int of, const RunResult &failed)
{
    for (auto &r : list_)
        r->Retrying(attempt, of, failed);
}

// Nothing here guards against repeats: each call is forwarded, so the run must call Finished
// exactly once.
void Reporters::Finished(const RunResult &result)
{
    for (auto &r : list_)
        r->Finished(result);
}
