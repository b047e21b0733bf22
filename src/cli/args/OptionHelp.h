#pragma once

#include "Option.h"

#include <QList>
#include <QPair>
#include <QString>

// The help's list of `options`, "Options:" first, one option a line ("  -q, --quiet",
// "  --port <N>") and its text beside it, wrapped to 79 columns.
QString OptionsHelp(const OptionBlock &options);

// "  NAME  TEXT" lines with the texts in one column, wrapped to 79 columns.
QString Columns(const QList<QPair<QString, QString>> &rows);
