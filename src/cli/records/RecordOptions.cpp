#include "RecordOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>

QList<QCommandLineOption> RecordOptionList()
{
    return {
        {"report",
         "Append one JSON object per board result to FILE, one line each (the file is created if missing): "
         "time, host, tool, board, mac, bootloader, file, bytes, sha256, crc, boardCrc, slices, result, status, "
         "reason, attempts, seconds. Each line is written whole and synced to disk before the next board's.",
         "FILE"},
        {"junit",
         "Write the board results to FILE as JUnit XML, one testcase per board (classname the firmware "
         "file's name, name the board; a failure with the reason), replaced atomically after each result.",
         "FILE"},
    };
}

void AddRecordOptions(QCommandLineParser &parser)
{
    parser.addOptions(RecordOptionList());
}

bool ReadRecordOptions(const QCommandLineParser &parser, RecordOptions &options, QString &message)
{
    RecordOptions read;
    for (const char *name : {"report", "junit"}) {
        if (!parser.isSet(name))
            continue;
        const QStringList values = parser.values(name);
        if (values.size() > 1) {
            message = QString("--%1 is given %2 times: one file only").arg(name).arg(values.size());
            return false;
        }
        if (values.first().isEmpty()) {
            message = QString("--%1: no file name").arg(name);
            return false;
        }
        (QString(name) == "report" ? read.report : read.junit) = values.first();
    }
    if (!read.Any()) {
        options = read;
        return true;
    }
    for (const char *mode : {"check", "compare"}) {
        if (parser.isSet(mode)) {
            message = QString("--%1 flashes no board; --report and --junit record upgrades").arg(mode);
            return false;
        }
    }
    if (!read.report.isEmpty() && !read.junit.isEmpty()
        && QFileInfo(read.report).absoluteFilePath() == QFileInfo(read.junit).absoluteFilePath()) {
        message = QString("--report and --junit name one file (%1): each needs its own").arg(read.report);
        return false;
    }
    options = read;
    return true;
}
