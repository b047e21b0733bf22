#pragma once

#include "RunEvent.h"
#include "RunOutcome.h"

#include <QString>

// The tests' words for a run's events, so that a run's events read as one line
// ("Connected Erased Completed Ended:Verified"). Header only: the tests that use it link
// the run library.

inline const char *KindName(Run::Event::Kind kind)
{
    switch (kind) {
    case Run::Event::Connected: return "Connected";
    case Run::Event::Erased: return "Erased";
    case Run::Event::Programmed: return "Programmed";
    case Run::Event::Completed: return "Completed";
    case Run::Event::Verifying: return "Verifying";
    case Run::Event::Compared: return "Compared";
    case Run::Event::Ended: return "Ended";
    }
    return "?";
}

inline const char *OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Upgraded: return "Upgraded";
    case Outcome::Verified: return "Verified";
    case Outcome::Unchanged: return "Unchanged";
    case Outcome::NoBootInfo: return "NoBootInfo";
    case Outcome::EraseUnanswered: return "EraseUnanswered";
    case Outcome::ProgramUnanswered: return "ProgramUnanswered";
    case Outcome::CrcUnanswered: return "CrcUnanswered";
    case Outcome::CrcDiffers: return "CrcDiffers";
    case Outcome::CrcNotReported: return "CrcNotReported";
    case Outcome::Matches: return "Matches";
    case Outcome::Differs: return "Differs";
    case Outcome::NothingCompared: return "NothingCompared";
    default: return "another";
    }
}

// The kind's name; an Ended event's with its outcome, e.g. "Ended:Verified".
inline QString StoryWord(Run::Event::Kind kind, Outcome outcome)
{
    QString word = KindName(kind);
    if (kind == Run::Event::Ended)
        word += QString(":") + OutcomeName(outcome);
    return word;
}

inline QString StoryWord(const Run::Event &event)
{
    return StoryWord(event.kind(),
                     event.kind() == Run::Event::Ended ? event.As<Run::Step::Ended>().outcome : Outcome::Upgraded);
}
