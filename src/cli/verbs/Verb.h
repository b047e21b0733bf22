#pragma once

#include "Option.h"

#include <QString>
#include <QStringList>

class OptionValues;

// What a verb's run is given besides its options.
struct Invocation
{
    QString program; // as called, without its folder: "ostrelin-cli"
    QString verb;    // "flash"
    bool oldSpelling = false; // given without the verb: a usage error points at the verbs' help
};

// A verb of ostrelin-cli: one file under src/cli/verbs/ holds its row, its options and
// its run. A new verb is such a file and its line in AllVerbs().
struct Verb
{
    const char *name;         // "check"
    const char *summary;      // its line in `ostrelin-cli --help`
    const char *argument;     // "FILE.hex", "RANGE"
    const char *argumentHelp; // the argument's line in the verb's help
    const char *description;  // the head of `ostrelin-cli VERB --help`
    const char *epilogue;     // its tail: the output and the exit status
    OptionBlock options;      // its own rows and the shared blocks it includes
    // Reads the options (only the verb's, with the config file's under them) and runs;
    // returns the exit status. A usage error ends through UsageError().
    int (*run)(const OptionValues &values, const Invocation &call);
};

// The verbs in the order `ostrelin-cli --help` lists them.
const std::vector<Verb> &AllVerbs();
const Verb *FindVerb(const QString &name);

const Verb &FlashVerb();
const Verb &CheckVerb();
const Verb &CompareVerb();
const Verb &ScanVerb();
const Verb &StationVerb();
const Verb &RecordsVerb();
