#pragma once

#include <QString>

#include <functional>

class RecordFiles;

// A database that went away mid-run: the records it could not store wait in RecordFiles
// (the run starts no new board meanwhile) and are tried again on the run's own tick, 1 s
// after the failure, then after twice the wait each time, up to 30 s. Said once when it
// goes and once when it answers again. At the end one last try; what still waits is lost
// (exit status 7), each record's JSON line in its error. Main thread.
class RecordRetry
{
public:
    static constexpr qint64 FIRST_WAIT_MS = 1000;
    static constexpr qint64 LONGEST_WAIT_MS = 30000;

    // `say` gets each line without the program's name ("error: --db URL: ...").
    RecordRetry(RecordFiles &records, std::function<void(const QString &line)> say);

    // The run's tick: a record that now waits is said, and the waiting ones tried when due.
    void Tick(qint64 nowMs);
    // Another call on the database (a lease) found it gone (`name`: "--db URL"), or
    // went through.
    void Failed(const QString &name, const QString &why, qint64 nowMs);
    void Answered(qint64 nowMs);
    // Whether a call on the database is worth trying now: it answers, or a try is due.
    bool Due(qint64 nowMs) const { return !down_ || nowMs >= nextTryMs_; }
    bool Down() const { return down_; }
    // The run's end: one last try at what waits; the rest is given up, into Errors().
    void Finish();

private:
    void Back();

    RecordFiles &records_;
    const std::function<void(const QString &)> say_;
    QString name_;
    bool down_ = false;
    qint64 waitMs_ = FIRST_WAIT_MS;
    qint64 nextTryMs_ = 0;
    int stored_ = 0; // since it went away
};
