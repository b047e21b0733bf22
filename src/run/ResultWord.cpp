#include "ResultWord.h"

const char *ResultWordOf(Outcome outcome, bool jumped)
{
    // No default: an outcome added without its word is a compiler warning here.
    switch (outcome) {
    case Outcome::Upgraded: return jumped ? ResultWord::Jumped : ResultWord::Upgraded;
    case Outcome::Verified: return jumped ? ResultWord::Jumped : ResultWord::Verified;
    // The board was left as it was, whether JMP_TO_APP followed or not.
    case Outcome::Unchanged: return ResultWord::Unchanged;
    case Outcome::Checked: return ResultWord::Checked;
    case Outcome::Matches: return ResultWord::Matches;
    case Outcome::Differs: return ResultWord::Differs;
    case Outcome::Interrupted: return ResultWord::Interrupted;
    case Outcome::UsageError:
    case Outcome::FileRefused:
    case Outcome::NoSocket:
    case Outcome::NoBootInfo:
    case Outcome::EraseUnanswered:
    case Outcome::ProgramUnanswered:
    case Outcome::CrcUnanswered:
    case Outcome::CrcNotBuilt:
    case Outcome::CrcDiffers:
    case Outcome::CrcNotReported:
    case Outcome::JumpNotSent:
    case Outcome::NothingCompared:
    case Outcome::RecordsUnwritable: return ResultWord::Failed;
    }
    return ResultWord::Failed;
}

const char *ResultWordOf(const RunResult &result)
{
    return ResultWordOf(result.outcome, result.jumped);
}
