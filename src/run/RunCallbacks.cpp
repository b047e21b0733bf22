#include "RunCallbacks.h"

#include "Engine.h"
#include "RunState.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace {

using Run::Event;
using Run::Phase;

bool Send(char command, const CommandTiming &timing)
{
    return bl.SendCommand(command, timing.tries, timing.delayMs);
}

Event Of(Event::Kind kind)
{
    Event event;
    event.kind = kind;
    return event;
}

Event Ending(Outcome outcome)
{
    Event event = Of(Event::Ended);
    event.outcome = outcome;
    return event;
}

bool End(Phase in, Outcome outcome)
{
    return Run::Raise(in, Phase::Finished, Ending(outcome));
}

// Said before READ_CRC leaves, so that a face shows the verification before its answer.
void RequestCrc()
{
    if (!Run::Raise(Phase::Verifying, Phase::Verifying, Of(Event::Verifying)))
        return;
    if (!Send(READ_CRC, Run::ArmedTimings().crc))
        End(Phase::Verifying, Outcome::CrcNotBuilt);
}

// The board does not hold the file as far as Comparing could tell: the upgrade goes on
// in the same session, as after the boot info. False outside Comparing.
bool GoOnUpgrading(std::optional<Verification> compared)
{
    Event event = Of(Event::Compared);
    event.verification = compared;
    if (!Run::Raise(Phase::Comparing, Phase::Erasing, event))
        return false;
    Send(ERASE_FLASH, Run::ArmedTimings().erase);
    return true;
}

Outcome OutcomeOf(const Verification &v, Run::Chain chain)
{
    if (chain == Run::Chain::Compare) {
        return v.outcome == VerifyOutcome::Verified  ? Outcome::Matches
               : v.outcome == VerifyOutcome::Differs ? Outcome::Differs
                                                     : Outcome::NothingCompared;
    }
    switch (v.outcome) {
    case VerifyOutcome::Verified: return Outcome::Verified;
    case VerifyOutcome::NotReported: return Outcome::CrcNotReported;
    case VerifyOutcome::Differs:
    case VerifyOutcome::EmptyRange: break;
    }
    return Outcome::CrcDiffers;
}

} // namespace

void CB_InfoReceived(int nargs, void *args)
{
    const auto *version = static_cast<const unsigned char *>(args);
    const bool present = nargs >= 2 && version;
    Event connected = Of(Event::Connected);
    connected.a = present ? version[0] : 0u;
    connected.b = present ? version[1] : 0u;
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
    else if (!Send(READ_CRC, Run::ArmedTimings().crc))
        GoOnUpgrading(std::nullopt);
}

void CB_FailedConnect(int, void *)
{
    End(Phase::Connecting, Outcome::NoBootInfo);
}

// One callback for the commands after the boot info: the engine reports the no-answer
// of the last command sent, which is always the one of the phase at hand. A board that
// does not answer the comparison's READ_CRC (a bootloader without it) is upgraded all the same.
void CB_FailedCmd(int, void *)
{
    End(Phase::Erasing, Outcome::EraseUnanswered) || End(Phase::Programming, Outcome::ProgramUnanswered)
        || End(Phase::Verifying, Outcome::CrcUnanswered) || GoOnUpgrading(std::nullopt);
}

void CB_FlashErased(int, void *)
{
    if (!Run::Raise(Phase::Erasing, Phase::Programming, Of(Event::Erased)))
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
    if (!Run::Raise(Phase::Programming, verify ? Phase::Verifying : Phase::Programming, Of(Event::Completed)))
        return;
    if (verify)
        RequestCrc();
    else
        End(Phase::Programming, Outcome::Upgraded);
}

void CB_CrcReceived(int, void *)
{
    USHORT crc = 0;
    const bool reported = bl.ReportedCrc(&crc);
    Event ended = Of(Event::Ended);
    ended.verification = Verify(Run::ArmedRange(), reported ? std::optional<USHORT>(crc) : std::nullopt);
    if (!ended.verification->verified() && GoOnUpgrading(ended.verification))
        return;
    if (ended.verification->verified()) {
        ended.outcome = Outcome::Unchanged;
        if (Run::Raise(Phase::Comparing, Phase::Finished, ended))
            return;
    }
    ended.outcome = OutcomeOf(*ended.verification, Run::ArmedChain());
    Run::Raise(Phase::Verifying, Phase::Finished, ended);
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
