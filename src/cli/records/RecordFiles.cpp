/*
 * Sends each board record to the database sinks, the --report log and the --junit file, and
 * collects one error line per failed write. A record that a sink can take only later joins
 * waiting_, but only when keepWaiting_ is set. StoreWaiting retries that queue oldest first.
 * GiveUpWaiting turns what is left into error lines that include the record's JSON.
 */
#include "RecordFiles.h"

#include <algorithm>

namespace {

QString NotStored(const RecordSink &sink, const QString &board, const QString &why)
{
    return QString("%1: the record of %2 was not stored: %3").arg(sink.Name(), board, why);
}

} // namespace

bool RecordFiles::Open(const RecordOptions &options, const QString &classname, const QString &firmware,
                       QString &error)
{
    // The report is opened first; when it fails, the JUnit file is never written, and `error`
    // holds the report's reason.
    if (!options.report.isEmpty() && !log_.Open(options.report, error, options.reportPath))
        return false;
    return options.junit.isEmpty() || junit_.Open(options.junit, classname, firmware, error, options.junitPath);
}

bool RecordFiles::Waits(const RecordSink *sink) const
{
    // A sink with any record in the queue makes each new record wait too, which keeps that sink's
    // records in order.
    return std::any_of(waiting_.begin(), waiting_.end(), [sink](const WaitingRecord &w) { return w.sink == sink; });
}

bool RecordFiles::Write(const BoardRecord &record, qint64 order)
{
    bool written = true;
    QString why;
    for (const auto &sink : sinks_) {
        // Behind the ones that wait: stored in their order once the sink answers.
        if (Waits(sink.get())) {
            waiting_.push_back({sink.get(), record});
            continue;
        }
        bool later = false;
        if (sink->Store(record, why, later))
            continue;
        // Without KeepWaiting(), a "later" failure is treated as a loss.
        if (later && keepWaiting_) {
            waiting_.push_back({sink.get(), record});
            waitingWhy_ = why;
            continue;
        }
        errors_ << NotStored(*sink, record.board, why);
        written = false;
    }
    // The log and the JUnit file are written whatever the sinks did. `why` is reused: it is
    // overwritten only when these writes fail.
    if (log_.IsOpen() && !log_.Append(RecordLine(record), why)) {
        errors_ << QString("--report %1: the record of %2 was not written: %3").arg(log_.path(), record.board, why);
        written = false;
    }
    if (junit_.IsOpen() && !junit_.Add(record, order, why)) {
        errors_ << QString("--junit: the record of %1 was not written: %2").arg(record.board, why);
        written = false;
    }
    return written;
}

int RecordFiles::StoreWaiting()
{
    int stored = 0;
    // The loop stops at the first record the sink still cannot take. That record and all behind it
    // stay for the next try.
    while (!waiting_.empty()) {
        const WaitingRecord &next = waiting_.front();
        QString why;
        bool later = false;
        if (next.sink->Store(next.record, why, later)) {
            ++stored;
        } else if (later) {
            waitingWhy_ = why;
            break;
        } else {
            // A refused record is reported and dropped, and the loop moves on to the next one.
            errors_ << NotStored(*next.sink, next.record.board, why);
        }
        waiting_.erase(waiting_.begin());
    }
    return stored;
}

int RecordFiles::GiveUpWaiting()
{
    // The record itself in the line: standard error is the last place it is kept.
    for (const WaitingRecord &w : waiting_)
        errors_ << NotStored(*w.sink, w.record.board,
                             waitingWhy_ + "; the record: " + QString::fromUtf8(RecordLine(w.record).trimmed()));
    // The count is taken before clearing, so it matches the error lines just added.
    const int lost = Waiting();
    waiting_.clear();
    return lost;
}
