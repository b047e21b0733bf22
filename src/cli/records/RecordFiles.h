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

    // A record that a sink cannot store for now is kept for StoreWaiting() instead of
    // lost, once the run keeps such records (a station and a fleet, which retry them);
    // a later record for that sink then waits behind it, untried. The files are written
    // all the same.
    void KeepWaiting() { keepWaiting_ = true; }
    int Waiting() const { return int(waiting_.size()); }
    // The sink the waiting records are for, and why the last try failed.
    QString WaitingName() const { return waiting_.empty() ? QString() : waiting_.front().sink->Name(); }
    const QString &WaitingWhy() const { return waitingWhy_; }
    // One try at the waiting records, oldest first, up to the first that still cannot be
    // stored; one the sink refuses is lost. The number stored.
    int StoreWaiting();
    // Every waiting record lost, each said in Errors() with its JSON line; their number.
    int GiveUpWaiting();

private:
    struct WaitingRecord
    {
        RecordSink *sink;
        BoardRecord record;
    };
    bool Waits(const RecordSink *sink) const;

    std::vector<std::unique_ptr<RecordSink>> sinks_;
    std::vector<WaitingRecord> waiting_;
    QString waitingWhy_;
    bool keepWaiting_ = false;
    ReportLog log_;
    JUnitReport junit_;
    QStringList errors_;
};
