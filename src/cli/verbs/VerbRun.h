#pragma once

#include "CliOptions.h"
#include "Verb.h"

#include <QString>
#include <QStringList>

class OptionValues;

// Ends a run with a usage error: "ostrelin-cli: error: MESSAGE" (a JSON end with --json),
// the file and line first when the option at fault came from a config file, then
// "Try 'HELP'."; returns 1.
int UsageError(const Invocation &call, const OptionValues &values, const QString &message);


// Reads the options of a verb that takes a firmware file (flash, check, compare,
// station) and runs it: one board, a fleet, a station or the file's check. Returns the
// exit status.
int RunFileVerb(FileVerb verb, const OptionValues &values, const Invocation &call);
