#pragma once

#include "Verb.h"

#include <QString>
#include <QStringList>

class OptionValues;

// The config files read when the command line names none: the system's, then the user's
// ($XDG_CONFIG_HOME/ostrelin/ostrelin-cli.conf, ~/.config/... without it), the user's
// over the system's key by key. OSTRELIN_CLI_SYSTEM_CONFIG names another system file:
// it is for the tests, which must not read the machine's.
QStringList DefaultConfigFiles();

// `line` (the command line, read) over the defaults of `verb` from the config files:
// --config FILE's alone, none with --no-config, else those of DefaultConfigFiles() that
// exist. A value from the command line replaces every value of its option from a file.
// False with the reason (the file and line first) for a file that cannot be read or
// holds what ConfigDefaults() refuses.
bool WithDefaults(const Verb &verb, const OptionValues &line, OptionValues &values, QString &error);

// With -v: a line on standard error per value, and where it came from.
void TellSources(const QString &program, const OptionValues &values);
