// The chain of commands a session drives from the boot info to its end: the link's
// events, their phase guards, and the READ_CRC check with its slices.

#include "Session.h"

#include <cstdint>
#include <optional>

namespace Run {

namespace {

// The protocol cannot tell a copy of the answer before (one that came in after the next
// request left) from that request's answer, and READ_CRC asks one slice after another:
// a slice whose CRC differs is asked again this many times before it fails the check,
// since its own answer follows such a copy. A board that holds another image answers
// each time alike.
constexpr unsigned SLICE_CONFIRMS = 2;

Outcome OutcomeOf(const Verification &v, Chain chain)
{
    if (v.outcome == VerifyOutcome::Unanswered)
        return Outcome::CrcUnanswered;
    if (chain == Chain::Compare) {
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

bool Checking(Phase phase)
{
    return phase == Phase::Comparing || phase == Phase::Verifying;
}

std::uint32_t Count(std::int32_t n)
{
    return static_cast<std::uint32_t>(n < 0 ? 0 : n);
}

} // namespace

bool Session::Send(char command, const CommandTiming &timing)
{
    return link_.SendCommand(command, timing.tries, timing.delayMs);
}

bool Session::End(Phase in, Outcome outcome)
{
    Step::Ended ended;
    ended.outcome = outcome;
    return Raise(in, Phase::Finished, ended);
}

// A check starts with the whole range (a board that knows only that one answers first),
// so its slices are asked once it matched.
bool Session::SendWholeRange()
{
    check_ = CrcCheck{};
    return Send(READ_CRC, timings_.crc);
}

// Said before READ_CRC leaves, so that a face shows the verification before its answer.
void Session::RequestCrc()
{
    if (!Raise(Phase::Verifying, Phase::Verifying, Step::Verifying{}))
        return;
    if (!SendWholeRange())
        End(Phase::Verifying, Outcome::CrcNotBuilt);
}

// The board does not hold the file as far as Comparing could tell: the upgrade goes on
// in the same session, as after the boot info. False outside Comparing.
bool Session::GoOnUpgrading(std::optional<Verification> compared)
{
    if (!Raise(Phase::Comparing, Phase::Erasing, Step::Compared{compared}))
        return false;
    Send(ERASE_FLASH, timings_.erase);
    return true;
}

// The end of a check: a board that holds the file ends Unchanged when compared first;
// any other verdict there goes on upgrading; otherwise the chain's outcome.
void Session::Conclude(const Verification &v)
{
    Step::Ended ended;
    ended.verification = v;
    if (!v.verified() && GoOnUpgrading(v))
        return;
    if (v.verified()) {
        ended.outcome = Outcome::Unchanged;
        if (Raise(Phase::Comparing, Phase::Finished, ended))
            return;
    }
    ended.outcome = OutcomeOf(v, chain_);
    Raise(Phase::Verifying, Phase::Finished, ended);
}

// Sends READ_CRC for the slice asked last. A slice whose READ_CRC cannot be built is one
// left unanswered.
void Session::SendSlice(Phase in)
{
    const FlashRange &slice = plan_.slices[check_.asked - 1];
    if (!Heard(in))
        return; // the run ended meanwhile
    const CommandTiming &t = timings_.crc;
    if (!link_.SendCrcRequest(slice.start, slice.length, slice.crc, t.tries, t.delayMs))
        Conclude(VerifySlice(check_.sofar, check_.asked, slice, false, std::nullopt));
}

// Asks the slice after the one answered last, while the range verified so far; false
// when none is left, so that the check concludes.
bool Session::AskNextSlice(Phase in)
{
    if (!check_.sofar.verified() || check_.asked >= plan_.slices.size())
        return false;
    ++check_.asked;
    check_.confirms = 0;
    SendSlice(in);
    return true;
}

void Session::BootInfo(bool present, unsigned char major, unsigned char minor)
{
    Step::Connected connected;
    connected.major = present ? major : 0u;
    connected.minor = present ? minor : 0u;
    const Phase next = chain_ == Chain::Compare ? Phase::Verifying
                       : ComparesFirst(chain_)  ? Phase::Comparing
                                                : Phase::Erasing;
    if (!Raise(Phase::Connecting, next, connected))
        return;
    if (next == Phase::Verifying)
        RequestCrc();
    else if (next == Phase::Erasing)
        Send(ERASE_FLASH, timings_.erase);
    // A READ_CRC that cannot be built compares nothing: the upgrade goes on.
    else if (!SendWholeRange())
        GoOnUpgrading(std::nullopt);
}

void Session::NoAnswer(BYTE command)
{
    if (command == READ_BOOT_INFO)
        FailedConnect();
    else
        FailedCommand();
}

void Session::FailedConnect()
{
    End(Phase::Connecting, Outcome::NoBootInfo);
}

// The commands after the boot info: the link reports the no-answer of the last command
// sent, which is always the one of the phase at hand. A board that does not answer the
// comparison's READ_CRC (a bootloader without it) is upgraded all the same. A slice that
// goes unanswered after the whole range was answered fails the check in its own words
// (compared first, the board is upgraded as for any other doubt).
void Session::FailedCommand()
{
    if (Checking(phase_) && check_.asked > 0 && check_.asked <= plan_.slices.size()) {
        Conclude(VerifySlice(check_.sofar, check_.asked, plan_.slices[check_.asked - 1], false, std::nullopt));
        return;
    }
    End(Phase::Erasing, Outcome::EraseUnanswered) || End(Phase::Programming, Outcome::ProgramUnanswered)
        || End(Phase::Verifying, Outcome::CrcUnanswered) || GoOnUpgrading(std::nullopt);
}

void Session::Erased()
{
    if (!Raise(Phase::Erasing, Phase::Programming, Step::Erased{}))
        return;
    // No record at the start of the file: nothing to program, and the run ends the way
    // the link ends it after the last batch.
    if (!Send(PROGRAM_FLASH, timings_.program))
        ProgramCompleted();
}

void Session::Programmed(std::int32_t records, std::int32_t total)
{
    RaiseProgress(Count(records), Count(total));
}

void Session::ProgramCompleted()
{
    const bool verify = VerifiesAfter(chain_);
    if (!Raise(Phase::Programming, verify ? Phase::Verifying : Phase::Programming, Step::Completed{}))
        return;
    if (verify)
        RequestCrc();
    else
        End(Phase::Programming, Outcome::Upgraded);
}

// The answer is the whole range's or, once that matched, the slice asked last; the
// check concludes on the first that does not match, or after the last slice.
void Session::CrcAnswer(std::optional<USHORT> board)
{
    const Phase phase = phase_;
    if (!Checking(phase))
        return;
    if (check_.asked == 0) {
        check_.sofar = Verify(plan_.whole, board, plan_.SliceCount());
    } else {
        const Verification v = VerifySlice(check_.sofar, check_.asked, plan_.slices[check_.asked - 1], true, board);
        if (v.outcome == VerifyOutcome::Differs && check_.confirms < SLICE_CONFIRMS) {
            ++check_.confirms;
            SendSlice(phase);
            return;
        }
        check_.sofar = v;
    }
    if (!AskNextSlice(phase))
        Conclude(check_.sofar);
}

} // namespace Run
