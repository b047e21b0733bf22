#pragma once

#include "Option.h"
#include "OptionValues.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Reads `arguments` (without the program's name, each as the system gave it) against
// `table`: --name VALUE, --name=VALUE, flags, short flags (-q, -vq), "--" before
// arguments that start with '-', and "-" as an argument. False with the reason for an
// option the table lacks ("Unknown option 'speed'."), a missing value, a value given to
// a flag, or an option that takes one value given twice with different ones (the same
// value again means the same and is taken).
bool ParseArguments(const QList<QByteArray> &arguments, const OptionBlock &table, OptionValues &values,
                    QString &error);

// False, naming both values, when `name` has two different values among `values`.
bool CheckOneValue(const QString &name, const QList<OptionValue> &values, QString &error);
