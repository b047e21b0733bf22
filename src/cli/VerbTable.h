#pragma once

#include <vector>

// One option a verb takes, by its long name; `help` is the verb's own words for it
// where the common text does not fit (nullptr: the common text).
struct VerbOption
{
    const char *name;
    const char *help = nullptr;
};

// A verb of ostrelin-cli. A new verb is one row of VerbTable() and its options.
struct Verb
{
    const char *name;         // "check"
    const char *summary;      // its line in `ostrelin-cli --help`
    const char *argument;     // "FILE.hex", "RANGE"
    const char *argumentHelp; // the argument's line in the verb's help
    // The option it stands for in the old spelling ("--check"), "" for none; with
    // `argumentIsValue` the verb's argument is that option's value (--scan RANGE).
    const char *oldSpelling;
    bool argumentIsValue;
    const char *description; // the head of `ostrelin-cli VERB --help`
    const char *epilogue;    // its tail: the output and the exit status
    std::vector<VerbOption> options;
    bool station = false; // the production line's verb: its own options are read too
};

// The verbs in the order `ostrelin-cli --help` lists them.
const std::vector<Verb> &VerbTable();
