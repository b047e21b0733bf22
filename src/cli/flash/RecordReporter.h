#pragma once

#include "Reporter.h"

#include <QString>

class Console;
class RecordFiles;

// One board's run into the record files: at its end, its record (built from the run's
// result and the bootloader version it reported) is appended to --report and added to
// --junit. A record that cannot be written is an error line; the files keep the reason.
// Goes first among the reporters, so that the record is on disk before the final line
// or event is printed. Part of ostrelin-cli itself: it reads the run's result.
class RecordReporter : public Reporter
{
public:
    RecordReporter(RecordFiles &files, const QString &file, Console &console)
        : files_(files)
        , file_(file)
        , console_(console)
    {}

    void Connected(unsigned major, unsigned minor) override;
    void Finished(const RunResult &result) override;

private:
    RecordFiles &files_;
    const QString file_;
    Console &console_;
    QString bootloader_;
};
