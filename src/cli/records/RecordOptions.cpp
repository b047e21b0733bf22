/*
 * Declares the record and database options with their help texts. Reads the given values into a
 * RecordOptions that is checked as a whole. The result is copied out only when every check passes.
 */
#include "RecordOptions.h"

#include "OptionValues.h"
#include <QFileInfo>

OptionBlock RecordOptionBlock()
{
    // Each refuses a second file in its own words.
    return {
        {"report", "FILE",
         "Append one JSON object per board result to FILE, one line each (the file is created if missing): "
         "time, host, tool, board, mac, bootloader, file, fileBytes, bytes, sha256, format, crc, boardCrc, slices, "
         "result, status, "
         "reason, attempts, seconds. Each line is written whole and synced to disk before the next board's.",
         true},
        {"junit", "FILE",
         "Write the board results to FILE as JUnit XML: a testsuites root holding one testsuite (its time "
         "the run's, the firmware file a property), one testcase per board in board order (classname "
         "ostrelin.flash or ostrelin.station, name the board; a failure with the reason), replaced "
         "atomically after each result. A symbolic link stays: the file it names is rewritten.",
         true},
    };
}

OptionBlock DatabaseOptionBlock()
{
    return {
        {"db", "URL",
         "Also store each board result as a row of the factory's database URL, committed before the board's "
         "final line or event: sqlite:PATH (the file and its schema are created) or "
         "postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME (a password better in ~/.pgpass or PGPASSWORD). "
         "A database that cannot be opened ends the run before anything is sent (exit status 7)."},
    };
}

bool ReadRecordOptions(const OptionValues &parser, RecordOptions &options, QString &message)
{
    // Filled in locally, so `options` is left untouched on any false return.
    RecordOptions read;
    for (const char *name : {"report", "junit"}) {
        if (!parser.isSet(name))
            continue;
        const QStringList values = parser.values(name);
        // For example, "--report a --report b" gives "--report is given 2 times: one file only".
        if (values.size() > 1) {
            message = QString("--%1 is given %2 times: one file only").arg(name).arg(values.size());
            return false;
        }
        if (values.first().isEmpty()) {
            message = QString("--%1: no file name").arg(name);
            return false;
        }
        // Picks the report or junit fields by the option's name, storing both the text and the
        // path's raw bytes from the parser.
        const bool report = QString(name) == "report";
        (report ? read.report : read.junit) = values.first();
        (report ? read.reportPath : read.junitPath) = parser.bytes(name);
    }
    // --db is taken as given; an empty value is the only thing refused here.
    if (parser.isSet("db")) {
        read.db = parser.value("db");
        if (read.db.isEmpty()) {
            message = "--db: no URL";
            return false;
        }
    }
    // Both names are compared as absolute paths. "out.xml" and "./out.xml" resolve alike and are
    // refused.
    if (!read.report.isEmpty() && !read.junit.isEmpty()
        && QFileInfo(read.report).absoluteFilePath() == QFileInfo(read.junit).absoluteFilePath()) {
        message = QString("--report and --junit name one file (%1): each needs its own").arg(read.report);
        return false;
    }
    options = read;
    return true;
}
