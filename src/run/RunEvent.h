#pragma once

#include "RunOutcome.h"
#include "Verification.h"

#include <cstdint>
#include <optional>

namespace Run {

// Where a run stands. Each engine callback acts only in its own phase, so a duplicated
// or late answer never starts a step a second time (erase again, restart programming).
enum class Phase {
    Idle,       // no run: none armed yet, or released after its worker stopped
    Connecting, // READ_BOOT_INFO sent
    Comparing,  // READ_CRC sent before erasing: the board may hold the file already
    Erasing,    // ERASE_FLASH sent
    Programming,
    Verifying, // READ_CRC sent (or about to be)
    Finished,  // ended; whatever the engine still raises is ignored
};

// What follows the boot info.
enum class Chain {
    Upgrade,         // erase, program
    UpgradeVerified, // erase, program, then READ_CRC against the file's range
    Compare,         // READ_CRC at once; nothing is erased or programmed
    // READ_CRC first: a board that holds the file ends Unchanged, untouched; any other
    // answer (another CRC, none, no answer at all) goes on as Upgrade or UpgradeVerified.
    UpgradeUnlessCurrent,
    UpgradeVerifiedUnlessCurrent,
};

// Whether the chain asks READ_CRC before anything is erased, and after programming.
constexpr bool ComparesFirst(Chain chain)
{
    return chain == Chain::UpgradeUnlessCurrent || chain == Chain::UpgradeVerifiedUnlessCurrent;
}
constexpr bool VerifiesAfter(Chain chain)
{
    return chain == Chain::UpgradeVerified || chain == Chain::UpgradeVerifiedUnlessCurrent;
}

// One step of a run, in the order the run took it. A run ends with exactly one Ended
// event, unless its face ends it first (Run::Finish).
struct Event
{
    enum Kind {
        Connected,  // a, b: major, minor version
        Erased,     // PROGRAM_FLASH batches follow
        Programmed, // a: records acknowledged so far, b: records in the file
        Completed,  // the last batch acknowledged
        Verifying,  // READ_CRC is sent next
        // Comparing found another image (verification: the answer's verdict) or got no
        // answer (no verification): ERASE_FLASH is sent next.
        Compared,
        Ended, // outcome (verification: the READ_CRC answer's verdict, if one came)
    };
    Kind kind = Connected;
    Phase phase = Phase::Idle; // the phase it was raised in; for Ended, the phase that ended
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    Outcome outcome = Outcome::Upgraded;
    std::optional<Verification> verification;
    int stuckSeconds = 0; // > 0: the watchdog ended the phase after this much silence
};

// A face's hook into the run: called for every event, each batch's Programmed included,
// on the thread that raised it (the engine's worker; for a watchdog end, the caller of
// Watch), before the event is queued and with the run's event lock held. It may only
// touch atomics: no output, no waiting, no engine calls.
using Listener = void (*)(const Event &event);

} // namespace Run
