#include "RunOutcome.h"

#include "StopSignalName.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr const char *UNABLE_TO_CONNECT = "Unable to connect to the board";
constexpr const char *SOMETHING_WENT_WRONG = "Something went wrong in firmware upgrade process";
constexpr const char *VERIFICATION_FAILED = "FIRMWARE VERIFICATION FAILED";
constexpr const char *INTERRUPTED = "interrupted: the board may be partly programmed; run it again";

struct FailureRow
{
    Outcome outcome;
    ExitStatus status;
    const char *windowLine; // or null
    // {where}, {tries}, {records}, {total}, {detail}, {signal} stand for the result's
    // fields; {slice} for the slice of the range a verification names, if any; {foreign}
    // for what came from other addresses, {oversize} for the board's datagrams too long
    // to be answers, if any came.
    const char *reason;
    // An unanswered request whose last try could not be sent at all: {error} says why.
    const char *unsent = nullptr;
    bool upgradedInWindow = false; // the window's verdict on the same end
};

constexpr FailureRow FAILURES[] = {
    {Outcome::UsageError, ExitStatus::UsageError, nullptr, "{detail}"},
    {Outcome::FileRefused, ExitStatus::FileRefused, nullptr, "{detail}"},
    {Outcome::NoSocket, ExitStatus::NoBoard, UNABLE_TO_CONNECT, "cannot open a UDP socket"},
    {Outcome::NoBootInfo, ExitStatus::NoBoard, UNABLE_TO_CONNECT,
     "no answer to READ_BOOT_INFO from {where} ({tries}){foreign}{oversize}",
     "cannot send READ_BOOT_INFO to {where}: {error} ({tries})"},
    {Outcome::EraseUnanswered, ExitStatus::CommandUnanswered, SOMETHING_WENT_WRONG,
     "no answer to ERASE_FLASH from {where} ({tries}){oversize}",
     "cannot send ERASE_FLASH to {where}: {error} ({tries})"},
    {Outcome::ProgramUnanswered, ExitStatus::CommandUnanswered, SOMETHING_WENT_WRONG,
     "no answer to PROGRAM_FLASH from {where} after {records} of {total} records ({tries}){oversize}; the flash is "
     "partly programmed",
     "cannot send PROGRAM_FLASH to {where} after {records} of {total} records: {error} ({tries}); the flash is partly "
     "programmed"},
    {Outcome::CrcUnanswered, ExitStatus::VerifyFailed, VERIFICATION_FAILED,
     "verification failed: no answer to READ_CRC{slice} from {where} ({tries}){oversize}",
     "verification failed: cannot send READ_CRC{slice} to {where}: {error} ({tries})"},
    {Outcome::CrcNotBuilt, ExitStatus::VerifyFailed, VERIFICATION_FAILED,
     "verification failed: READ_CRC could not be built"},
    {Outcome::CrcDiffers, ExitStatus::VerifyFailed, VERIFICATION_FAILED, "verification failed: {detail}"},
    // A script reads the status, not the lines: an unproven upgrade must not pass for one.
    {Outcome::CrcNotReported, ExitStatus::VerifyFailed,
     "FIRMWARE NOT VERIFIED: the board did not report a CRC (use --no-verify for a board that cannot)",
     "verification failed: {detail} (use --no-verify for a board that cannot)", nullptr, true},
    // The board did not start its application: the operator must power-cycle it after all.
    {Outcome::JumpNotSent, ExitStatus::CommandUnanswered, "Power Cycle the board", "JMP_TO_APP could not be sent"},
    {Outcome::Differs, ExitStatus::VerifyFailed, nullptr, "the board holds another image: {detail}"},
    {Outcome::NothingCompared, ExitStatus::VerifyFailed, nullptr, "{detail}: nothing to compare"},
    {Outcome::RecordsUnwritable, ExitStatus::RecordLost, nullptr, "{detail}"},
    {Outcome::Interrupted, ExitStatus::Interrupted, INTERRUPTED,
     "interrupted by {signal}: the board may be partly "
     "programmed; run it again"},
};

// The ends another run from READ_BOOT_INFO may turn out otherwise: the board was silent,
// or it did not prove the file. Whatever the board said about the file, flashing it
// again is the repair (it may have been partly programmed or verified a bad write).
constexpr Outcome RETRIED[] = {Outcome::NoBootInfo,    Outcome::EraseUnanswered, Outcome::ProgramUnanswered,
                               Outcome::CrcUnanswered, Outcome::CrcDiffers,      Outcome::CrcNotReported};

// A watchdog end keeps its phase's status and window line, with these words instead.
const char *const STUCK = "the run is stuck: nothing heard from the board for {seconds} s";
// READ_BOOT_INFO unanswered while the board did answer it, too briefly to be taken.
const char *const WITHOUT_VERSION =
    "{where} answered READ_BOOT_INFO without its version, {times} ({tries}){foreign}{oversize}";

const FailureRow *RowOf(Outcome outcome)
{
    for (const FailureRow &row : FAILURES)
        if (row.outcome == outcome)
            return &row;
    return nullptr;
}

void Replace(std::string &text, const std::string &key, const std::string &value)
{
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

std::string ForeignText(const RunResult &result)
{
    if (result.foreign == 0)
        return {};
    return "; " + std::to_string(result.foreign) + (result.foreign == 1 ? " datagram" : " datagrams")
           + " from other addresses, first from " + result.firstForeign;
}

std::string OversizeText(const RunResult &result)
{
    if (result.oversize == 0)
        return {};
    return "; " + std::to_string(result.oversize)
           + (result.oversize == 1 ? " oversize datagram" : " oversize datagrams") + " from the board";
}

std::string SliceText(const RunResult &result)
{
    const std::string words = result.verification ? result.verification->SliceWords() : std::string();
    return words.empty() ? words : " for " + words;
}

const char *ReasonTemplate(const FailureRow &row, const RunResult &result)
{
    if (result.stuckSeconds > 0)
        return STUCK;
    if (row.unsent && !result.sendError.empty())
        return row.unsent;
    if (result.outcome == Outcome::NoBootInfo && result.shortBootInfo > 0)
        return WITHOUT_VERSION;
    return row.reason;
}

} // namespace

bool Succeeded(const RunResult &result)
{
    return RowOf(result.outcome) == nullptr;
}

ExitStatus StatusOf(const RunResult &result)
{
    const FailureRow *row = RowOf(result.outcome);
    if (result.outcome == Outcome::Interrupted)
        return static_cast<ExitStatus>(Code(row->status) + result.signal);
    return row ? row->status : ExitStatus::Upgraded;
}

const char *WindowLineOf(const RunResult &result)
{
    const FailureRow *row = RowOf(result.outcome);
    return row ? row->windowLine : nullptr;
}

bool UpgradedInWindow(Outcome outcome)
{
    const FailureRow *row = RowOf(outcome);
    return !row || row->upgradedInWindow;
}

bool Retried(Outcome outcome)
{
    return std::find(std::begin(RETRIED), std::end(RETRIED), outcome) != std::end(RETRIED);
}

std::string ReasonOf(const RunResult &result)
{
    const FailureRow *row = RowOf(result.outcome);
    if (!row)
        return {};
    std::string text = ReasonTemplate(*row, result);
    Replace(text, "{seconds}", std::to_string(result.stuckSeconds));
    Replace(text, "{times}", result.shortBootInfo == 1 ? "once" : std::to_string(result.shortBootInfo) + " times");
    Replace(text, "{error}", result.sendError);
    Replace(text, "{oversize}", OversizeText(result));
    Replace(text, "{slice}", SliceText(result));
    Replace(text, "{where}", result.where);
    Replace(text, "{tries}", result.tries);
    Replace(text, "{records}", std::to_string(result.records));
    Replace(text, "{total}", std::to_string(result.totalRecords));
    Replace(text, "{signal}", StopSignalName(result.signal));
    Replace(text, "{foreign}", ForeignText(result));
    Replace(text, "{detail}", result.detail);
    return text;
}
