#pragma once

#include "BoardRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The records of a run as JUnit XML, so that a CI system shows each board as a test:
// one <testsuite>, one <testcase> per board result (classname the firmware file's name,
// name the board), <failure> with the reason for a failed or interrupted board,
// <skipped> for an unchanged one, and the record's JSON line as its <system-out>.
// Characters that XML 1.0 cannot hold at all (control characters, lone surrogates)
// become U+FFFD.
QByteArray JUnitXml(const QList<BoardRecord> &records, const QDateTime &started, const QString &host);

// --junit FILE: the file rewritten whole and atomically after each result, holding this
// run's results so far. Main thread only.
class JUnitReport
{
public:
    // Writes the suite without a testcase: the run has begun, and a file left from an
    // earlier run is not taken for this one's. False with the reason in `error`.
    // `name` is the path's own bytes when known (empty: `path` in the locale's encoding).
    bool Open(const QString &path, QString &error, const QByteArray &name = {});
    bool IsOpen() const { return !path_.isEmpty(); }
    const QString &path() const { return path_; }

    // Adds the record and rewrites the file; false with the reason in `error` (the
    // record is kept for the next rewrite).
    bool Add(const BoardRecord &record, QString &error);

private:
    QString path_;
    QByteArray name_; // its own bytes, when known
    QList<BoardRecord> records_;
    QDateTime started_;
    QString host_;
};
