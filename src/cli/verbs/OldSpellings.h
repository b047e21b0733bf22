#pragma once

#include "Verb.h"

#include <QString>

class OptionValues;

// A command line in the old spellings ('ostrelin-cli [options] FILE.hex', --check FILE,
// --compare FILE, --scan RANGE), read against every option, as its verb: `values` lose
// --check, --compare and --scan (its range becomes the argument) and `verb` is flash,
// check, compare or scan. False, in the old spellings' own words, for what they refused
// ("--check reads the file only; --verify needs a board").
bool RewriteOldSpelling(OptionValues &values, const Verb *&verb, QString &message);

// The verb whose old spelling the option `name` is ("check" for --check), or nullptr.
const Verb *OldSpellingOf(const QString &name);
