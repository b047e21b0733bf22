#include "RecordFiles.h"

bool RecordFiles::Open(const RecordOptions &options, const QString &classname, const QString &firmware,
                       QString &error)
{
    if (!options.report.isEmpty() && !log_.Open(options.report, error, options.reportPath))
        return false;
    return options.junit.isEmpty() || junit_.Open(options.junit, classname, firmware, error, options.junitPath);
}

bool RecordFiles::Write(const BoardRecord &record, qint64 order)
{
    bool written = true;
    QString why;
    for (const auto &sink : sinks_) {
        if (!sink->Store(record, why)) {
            errors_ << QString("%1: the record of %2 was not stored: %3").arg(sink->Name(), record.board, why);
            written = false;
        }
    }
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
