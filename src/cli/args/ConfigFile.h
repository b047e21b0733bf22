#pragma once

#include "Option.h"
#include "OptionValues.h"

#include <QList>
#include <QString>
#include <QStringList>

// A config file's "key = value" line: the key is an option's long name, the value all
// of the line after the first '=' without the spaces around it (a pair of quotes around
// it is taken off, so that "  a b " keeps its spaces); '#' and ';' start a comment line;
// "[verb]" starts the lines of one verb. The source of the value is "FILE:LINE".
struct ConfigEntry
{
    QString section; // "" for the lines before any [verb]
    QString key;
    OptionValue value;
};

// Reads one file. False with "FILE:LINE: what is wrong" for a line that is none of the
// above, or "FILE: cannot read: why".
bool ReadConfigFile(const QString &path, QList<ConfigEntry> &entries, QString &error);

// The defaults for `verb` from `files` (each file's entries, the later file over the
// earlier one key by key; in a file, the verb's section over its top-level lines). A
// top-level key that `verb` does not take is left for the verbs that do; a key in the
// verb's own section that it does not take, a key that is no option (`known`), a section
// that is no verb (`sections`), a flag whose value is neither true nor false and a
// single-valued key given twice in one place with two values are errors naming the file
// and line. A flag set false is not set.
bool ConfigDefaults(const QList<QList<ConfigEntry>> &files, const QString &verb, const OptionBlock &verbOptions,
                    const OptionBlock &known, const QStringList &sections, OptionValues &defaults, QString &error);
