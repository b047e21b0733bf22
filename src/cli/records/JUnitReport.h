#pragma once

#include "BoardRecord.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>

// What a JUnit file says of the run as a whole.
struct JUnitRun
{
    QString classname; // every testcase's: "ostrelin.flash", "ostrelin.station"
    QString firmware;  // the firmware file as named on the command line
    QDateTime started;
    QString host;
};

// The records of a run as JUnit XML, so that a CI system shows each board as a test:
// a <testsuites> holding one <testsuite> (its time the run's wall-clock `seconds`, the
// firmware file in a <property>), one <testcase> per board result in the order given
// (classname the run's, name the board), <failure> with the reason for a failed or
// interrupted board, <skipped> for an unchanged one, and the record's JSON line as its
// <system-out>. Characters that XML 1.0 cannot hold at all (control characters, lone
// surrogates) become U+FFFD.
QByteArray JUnitXml(const QList<BoardRecord> &records, const JUnitRun &run, double seconds);

// --junit FILE: the file rewritten whole and atomically after each result, holding this
// run's results so far. A symbolic link is kept: its target is rewritten. Main thread only.
class JUnitReport
{
public:
    // Writes the suite without a testcase: the run has begun, and a file left from an
    // earlier run is not taken for this one's. False with the reason in `error`.
    // `name` is the path's own bytes when known (empty: `path` in the locale's encoding).
    bool Open(const QString &path, const QString &classname, const QString &firmware, QString &error,
              const QByteArray &name = {});
    bool IsOpen() const { return !path_.isEmpty(); }
    const QString &path() const { return path_; }

    // Adds the record and rewrites the file; false with the reason in `error` (the
    // record is kept for the next rewrite). The testcases stand in the order of `order`
    // (the board's place in a fleet, a station's board's arrival), equal ones as added.
    bool Add(const BoardRecord &record, qint64 order, QString &error);

private:
    bool Rewrite(QString &error) const;

    QString path_;
    QByteArray name_; // its own bytes, when known
    QList<BoardRecord> records_;
    QList<qint64> orders_; // records_[i]'s order
    JUnitRun run_;
    QElapsedTimer clock_;
};
