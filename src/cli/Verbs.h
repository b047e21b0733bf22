#pragma once

#include "CliOptions.h"

#include <QString>
#include <QStringList>

// The whole command line (program name first), with a verb ("flash", "check",
// "compare", "scan") as its first argument or in the old spellings (FILE.hex,
// --check, --compare, --scan RANGE). A verb takes its own options only: another is a
// usage error naming the verb. `spelled` gets the command line in the old spellings,
// which means the same (a fleet hands it to its children); `helpCommand` is the help
// a usage error points at ("ostrelin-cli check --help"). Help, Version and Error as
// ParseCliOptions gives them, the help being the verb's or the list of the verbs.
CliParse ParseCommandLine(const QStringList &arguments, CliOptions &options, QString &message, QStringList &spelled,
                          QString &helpCommand);
