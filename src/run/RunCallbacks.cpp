#include "RunCallbacks.h"

#include "Engine.h"
#include "Run.h"
#include "RunState.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Run::Phase;
namespace Step = Run::Step;

// The protocol cannot tell a copy of the answer before (one that came in after the next
// request left) from that request's answer, and READ_CRC asks one slice after another:
// a slice whose CRC differs is asked again this many times before it fails the check,
// since its own answer follows such a copy. A board that holds another image answers
// each time alike.
constexpr unsigned SLICE_CONFIRMS = 2;

bool Send(char command, const CommandTiming &timing)
{
    return bl.SendCommand(command, timing.tries, timing.delayMs);
}

bool End(Phase in, Outcome outcome)
{
    Step::Ended ended;
    ended.outcome = outcome;
    return Run::Raise(in, Phase::Finished, ended);
}

// A check starts with the whole range (a board that knows only that one answers first),
// so its slices are asked once it matched.
bool SendWholeRange()
{
    Run::ArmedCheck() = Run::CrcCheck{};
    return Send(READ_CRC, Run::ArmedTimings().crc);
}

// Said before READ_CRC leaves, so that a face shows the verification before its answer.
void RequestCrc()
{
    if (!Run::Raise(Phase::Verifying, Phase::Verifying, Step::Verifying{}))
        return;
    if (!SendWholeRange())
        End(Phase::Verifying, Outcome::CrcNotBuilt);
}

// The board does not hold the file as far as Comparing could tell: the upgrade goes on
// in the same session, as after the boot info. False outside Comparing.
bool GoOnUpgrading(std::optional<Verification> compared)
{
    if (!Run::Raise(Phase::Comparing, Phase::Erasing, Step::Compared{compared}))
        return false;
    Send(ERASE_FLASH, Run::ArmedTimings().erase);
    return true;
}

Outcome OutcomeOf(const Verification &v, Run::Chain chain)
{
    if (v.outcome == VerifyOutcome::Unanswered)
        return Outcome::CrcUnanswered;
    if (chain == Run::Chain::Compare) {
        return v.outcome == VerifyOutcome::Verified  ? Outcome::Matches
               : v.outcome == VerifyOutcome::Differs ? Outcome::Differs
                                                     : Outcome::NothingCompared;
    }
    switch (v.outcome) {
    case VerifyOutcome::Verified: return Outcome::Verified;
    // A board that reported the whole range's CRC and none for a slice proves nothing:
    // unlike one that reports no CRC at all, it is not a board that cannot.
    case VerifyOutcome::NotReported: return v.slice ? Outcome::CrcDiffers : Outcome::CrcNotReported;
    case VerifyOutcome::Differs:
    case VerifyOutcome::EmptyRange:
    case VerifyOutcome::Unanswered: break;
    }
    return Outcome::CrcDiffers;
}

// The end of a check: a board that holds the file ends Unchanged when compared first;
// any other verdict there goes on upgrading; otherwise the chain's outcome.
void Conclude(const Verification &v)
{
    Step::Ended ended;
    ended.verification = v;
    if (!v.verified() && GoOnUpgrading(v))
        return;
    if (v.verified()) {
        ended.outcome = Outcome::Unchanged;
        if (Run::Raise(Phase::Comparing, Phase::Finished, ended))
            return;
    }
    ended.outcome = OutcomeOf(v, Run::ArmedChain());
    Run::Raise(Phase::Verifying, Phase::Finished, ended);
}

bool Checking(Phase phase)
{
    return phase == Phase::Comparing || phase == Phase::Verifying;
}

// Sends READ_CRC for the slice asked last. A slice whose READ_CRC cannot be built is one
// left unanswered.
void SendSlice(Phase in)
{
    const Run::CrcCheck &check = Run::ArmedCheck();
    const FlashRange &slice = Run::ArmedPlan().slices[check.asked - 1];
    if (!Run::Heard(in))
        return; // the run ended meanwhile
    const CommandTiming &t = Run::ArmedTimings().crc;
    if (!bl.SendCrcRequest(slice.start, slice.length, slice.crc, t.tries, t.delayMs))
        Conclude(VerifySlice(check.sofar, check.asked, slice, false, std::nullopt));
}

// Asks the slice after the one answered last, while the range verified so far; false
// when none is left, so that the check concludes.
bool AskNextSlice(Phase in)
{
    Run::CrcCheck &check = Run::ArmedCheck();
    if (!check.sofar.verified() || check.asked >= Run::ArmedPlan().slices.size())
        return false;
    ++check.asked;
    check.confirms = 0;
    SendSlice(in);
    return true;
}

} // namespace

void CB_InfoReceived(int nargs, void *args)
{
    const auto *version = static_cast<const unsigned char *>(args);
    const bool present = nargs >= 2 && version;
    Step::Connected connected;
    connected.major = present ? version[0] : 0u;
    connected.minor = present ? version[1] : 0u;
    const Run::Chain chain = Run::ArmedChain();
    const Phase next = chain == Run::Chain::Compare ? Phase::Verifying
                       : Run::ComparesFirst(chain)  ? Phase::Comparing
                                                    : Phase::Erasing;
    if (!Run::Raise(Phase::Connecting, next, connected))
        return;
    if (next == Phase::Verifying)
        RequestCrc();
    else if (next == Phase::Erasing)
        Send(ERASE_FLASH, Run::ArmedTimings().erase);
    // A READ_CRC that cannot be built compares nothing: the upgrade goes on.
    else if (!SendWholeRange())
        GoOnUpgrading(std::nullopt);
}

void CB_FailedConnect(int, void *)
{
    End(Phase::Connecting, Outcome::NoBootInfo);
}

// One callback for the commands after the boot info: the engine reports the no-answer
// of the last command sent, which is always the one of the phase at hand. A board that
// does not answer the comparison's READ_CRC (a bootloader without it) is upgraded all the same.
// A slice that goes unanswered after the whole range was answered fails the check in
// its own words (compared first, the board is upgraded as for any other doubt).
void CB_FailedCmd(int, void *)
{
    const Run::CrcCheck &check = Run::ArmedCheck();
    if (Checking(Run::CurrentPhase()) && check.asked > 0 && check.asked <= Run::ArmedPlan().slices.size()) {
        Conclude(VerifySlice(check.sofar, check.asked, Run::ArmedPlan().slices[check.asked - 1], false, std::nullopt));
        return;
    }
    End(Phase::Erasing, Outcome::EraseUnanswered) || End(Phase::Programming, Outcome::ProgramUnanswered)
        || End(Phase::Verifying, Outcome::CrcUnanswered) || GoOnUpgrading(std::nullopt);
}

void CB_FlashErased(int, void *)
{
    if (!Run::Raise(Phase::Erasing, Phase::Programming, Step::Erased{}))
        return;
    // No record at the start of the file: nothing to program, and the run ends the way
    // the engine ends it after the last batch.
    if (!Send(PROGRAM_FLASH, Run::ArmedTimings().program))
        CB_ProgramCompleted(0, nullptr);
}

void CB_LineWrited(int nargs, void *args)
{
    if (nargs < 8 || !args)
        return;
    std::int32_t counts[2] = {};
    std::memcpy(counts, args, sizeof counts);
    const auto records = static_cast<std::uint32_t>(counts[0] < 0 ? 0 : counts[0]);
    const auto total = static_cast<std::uint32_t>(counts[1] < 0 ? 0 : counts[1]);
    Run::RaiseProgress(records, total);
}

void CB_ProgramCompleted(int, void *)
{
    const bool verify = Run::VerifiesAfter(Run::ArmedChain());
    if (!Run::Raise(Phase::Programming, verify ? Phase::Verifying : Phase::Programming, Step::Completed{}))
        return;
    if (verify)
        RequestCrc();
    else
        End(Phase::Programming, Outcome::Upgraded);
}

// The answer is the whole range's or, once that matched, the slice asked last; the
// check concludes on the first that does not match, or after the last slice.
void CB_CrcReceived(int, void *)
{
    const Phase phase = Run::CurrentPhase();
    if (!Checking(phase))
        return;
    USHORT crc = 0;
    const std::optional<USHORT> board = bl.ReportedCrc(&crc) ? std::optional<USHORT>(crc) : std::nullopt;
    Run::CrcCheck &check = Run::ArmedCheck();
    const CrcPlan &plan = Run::ArmedPlan();
    if (check.asked == 0) {
        check.sofar = Verify(plan.whole, board, plan.SliceCount());
    } else {
        const Verification v = VerifySlice(check.sofar, check.asked, plan.slices[check.asked - 1], true, board);
        if (v.outcome == VerifyOutcome::Differs && check.confirms < SLICE_CONFIRMS) {
            ++check.confirms;
            SendSlice(phase);
            return;
        }
        check.sofar = v;
    }
    if (!AskNextSlice(phase))
        Conclude(check.sofar);
}

void Run::RegisterCallbacks()
{
    bl.RegisterCallback(ON_READ_BOOT_INFO, CB_InfoReceived);
    bl.RegisterCallback(ON_READ_BOOT_INFO_NOACK, CB_FailedConnect);
    bl.RegisterCallback(ON_ERASE_FLASH_NOACK, CB_FailedCmd);
    bl.RegisterCallback(ON_READ_CRC_NOACK, CB_FailedCmd);
    bl.RegisterCallback(ON_PROGRAM_FLASH_NOACK, CB_FailedCmd);
    bl.RegisterCallback(ON_ERASE_FLASH, CB_FlashErased);
    bl.RegisterCallback(ON_PROGRAM_FLASH, CB_LineWrited);
    bl.RegisterCallback(ON_PROGRAM_FLASH_COMPLETED, CB_ProgramCompleted);
    bl.RegisterCallback(ON_READ_CRC, CB_CrcReceived);
}
