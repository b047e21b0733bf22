#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

class QCommandLineParser;

// Where the records of a run go: --report FILE (a JSON line per board result, appended)
// and --junit FILE (JUnit XML, rewritten after each result). Empty: not asked for.
struct RecordOptions
{
    QString report;
    QString junit;

    bool Any() const { return !report.isEmpty() || !junit.isEmpty(); }
};

// --report and --junit, with their help texts.
QList<QCommandLineOption> RecordOptionList();

void AddRecordOptions(QCommandLineParser &parser);

// Reads --report and --junit; false with `message` for an empty name, one file named
// for both, or records asked for a run that flashes no board (--check, --compare).
bool ReadRecordOptions(const QCommandLineParser &parser, RecordOptions &options, QString &message);
