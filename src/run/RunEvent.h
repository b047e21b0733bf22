#pragma once

#include "RunOutcome.h"
#include "Verification.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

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

// What each kind of event carries, and nothing else.
namespace Step {
struct Connected
{
    std::uint32_t major = 0; // the bootloader's version
    std::uint32_t minor = 0;
};
struct Erased // PROGRAM_FLASH batches follow
{};
struct Programmed
{
    std::uint32_t records = 0; // acknowledged so far
    std::uint32_t total = 0;   // in the file
};
struct Completed // the last batch acknowledged
{};
struct Verifying // READ_CRC is sent next
{};
// Comparing found another image (verification: the answer's verdict) or got no answer
// (no verification): ERASE_FLASH is sent next.
struct Compared
{
    std::optional<Verification> verification;
};
struct Ended
{
    Outcome outcome = Outcome::Upgraded;
    std::optional<Verification> verification; // the READ_CRC answer's verdict, if one came
    int stuckSeconds = 0;                     // > 0: the watchdog ended the phase after this much silence
};
} // namespace Step

// One step of a run, in the order the run took it. A run ends with exactly one Ended
// event, unless its face ends it first (Run::Finish).
struct Event
{
    // The kinds, in the order of Data's alternatives: a face switches on kind() and
    // takes that kind's data by name with As.
    enum Kind { Connected, Erased, Programmed, Completed, Verifying, Compared, Ended };
    using Data = std::variant<Step::Connected, Step::Erased, Step::Programmed, Step::Completed, Step::Verifying,
                              Step::Compared, Step::Ended>;

    // From any kind's data, so that a step is raised as it is.
    template <class S, class = std::enable_if_t<std::is_constructible_v<Data, S &&>>>
    Event(S &&step)
        : data(std::forward<S>(step))
    {}

    Kind kind() const { return Kind(data.index()); }
    template <class S>
    const S &As() const
    {
        return std::get<S>(data);
    }

    Phase phase = Phase::Idle; // the phase it was raised in; for Ended, the phase that ended
    Data data;
};

static_assert(std::is_same_v<std::variant_alternative_t<Event::Connected, Event::Data>, Step::Connected>);
static_assert(std::is_same_v<std::variant_alternative_t<Event::Erased, Event::Data>, Step::Erased>);
static_assert(std::is_same_v<std::variant_alternative_t<Event::Programmed, Event::Data>, Step::Programmed>);
static_assert(std::is_same_v<std::variant_alternative_t<Event::Completed, Event::Data>, Step::Completed>);
static_assert(std::is_same_v<std::variant_alternative_t<Event::Verifying, Event::Data>, Step::Verifying>);
static_assert(std::is_same_v<std::variant_alternative_t<Event::Compared, Event::Data>, Step::Compared>);
static_assert(std::is_same_v<std::variant_alternative_t<Event::Ended, Event::Data>, Step::Ended>);
static_assert(std::variant_size_v<Event::Data> == Event::Ended + 1);

// A one-board face's hook into the run on `bl` (Run::Listen; a session of its own takes
// a SessionListener, Session.h): called for every event, each batch's Programmed included,
// on the thread that raised it (the engine's worker; for a watchdog end, the caller of
// Watch), before the event is queued and with the run's event lock held. It may only
// touch atomics: no output, no waiting, no engine calls.
using Listener = void (*)(const Event &event);

} // namespace Run
