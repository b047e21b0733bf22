/*
 * Keeps the program's verbs in one list built on first use, and finds a verb by its exact name,
 * giving null when none matches.
 */
#include "Verb.h"

#include <algorithm>

const std::vector<Verb> &AllVerbs()
{
    static const std::vector<Verb> verbs{FlashVerb(), CheckVerb(), CompareVerb(), ScanVerb(), StationVerb(), RecordsVerb()};
    return verbs;
}

const Verb *FindVerb(const QString &name)
{
    const std::vector<Verb> &verbs = AllVerbs();
    const auto it = std::find_if(verbs.begin(), verbs.end(), [&](const Verb &v) { return name == v.name; });
    return it == verbs.end() ? nullptr : &*it;
}
