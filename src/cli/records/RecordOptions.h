#pragma once

#include "Option.h"

#include <QByteArray>
#include <QString>

class OptionValues;

// Where the records of a run go: --report FILE (a JSON line per board result, appended)
// and --junit FILE (JUnit XML, rewritten after each result). Empty: not asked for.
struct RecordOptions
{
    QString report;
    QString junit;
    QString db; // --db URL, as given
    // Their names' own bytes, for the system: text loses those not valid in the locale.
    QByteArray reportPath;
    QByteArray junitPath;

    bool Any() const { return !report.isEmpty() || !junit.isEmpty() || !db.isEmpty(); }
};

// --report and --junit, with their help texts.
OptionBlock RecordOptionBlock();
// --db, which compare takes without the record files.
OptionBlock DatabaseOptionBlock();

// Reads --report and --junit; false with `message` for an empty name, a second name or
// one file named for both.
bool ReadRecordOptions(const OptionValues &parser, RecordOptions &options, QString &message);
