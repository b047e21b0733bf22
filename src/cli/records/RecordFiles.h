#pragma once

#include "BoardRecord.h"
#include "JUnitReport.h"
#include "RecordOptions.h"
#include "RecordSink.h"
#include "ReportLog.h"

#include <QStringList>

#include <memory>
#include <vector>

// The record files of one run, --report and --junit, with one writer: the process that
// knows each board's result (a fleet's parent, never its children). Main thread only.
class RecordFiles
{
public:
    // Opens the report and writes the JUnit file without a testcase, before anything is
    // sent: a run that cannot record what it does does not start. False with `error`.
    // `classname` and `firmware` are the JUnit file's (see JUnitRun).
    bool Open(const RecordOptions &options, const QString &classname, const QString &firmware, QString &error);
    // A database the records also go to, first of all (--db), opened by the caller.
    void AddSink(std::unique_ptr<RecordSink> sink) { sinks_.push_back(std::move(sink)); }
    bool Enabled() const { return log_.IsOpen() || junit_.IsOpen() || !sinks_.empty(); }

    // Writes the record to each file; false when one of them failed, with one line per
    // failure in Errors() ("--report FILE: the record of BOARD was not written: WHY").
    // `order` places the board's testcase in the JUnit file (see JUnitReport::Add).
    bool Write(const BoardRecord &record, qint64 order = 0);
    // A record was lost: the run then fails (exit status 7) and starts no other board.
    bool Lost() const { return !errors_.isEmpty(); }
    const QStringList &Errors() const { return errors_; }

private:
    std::vector<std::unique_ptr<RecordSink>> sinks_;
    ReportLog log_;
    JUnitReport junit_;
    QStringList errors_;
};
