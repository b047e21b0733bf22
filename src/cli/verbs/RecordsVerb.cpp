/*
 * Implements the records verb, which prints stored board results. Run first refuses positional
 * arguments, a missing --db, and --json with --csv. It then parses the URL and builds a
 * HistoryFilter through ReadFilter, which uses ReadTime for --since and --until. All of this
 * happens before the database is opened, so a usage error touches no database. Database::Open and
 * History then fill the rows, which are printed as JSON lines, CSV or a table; a failure to open
 * or read ends through Failed.
 */
#include "Verb.h"

#include "BoardList.h"
#include "Database.h"
#include "ExitStatus.h"
#include "HistoryOutput.h"
#include "NumericOption.h"
#include "OptionValues.h"
#include "SharedOptions.h"
#include "StandardOutput.h"
#include "VerbRun.h"

#include <QRegularExpression>

#include <cstdio>

namespace {

const char *const DESCRIPTION =
    "Prints the boards' results that stations stored in the database --db names, oldest\n"
    "first: all of them, or those that the filters let through (all of the filters given).\n"
    "Nothing is sent to any board, and the database is only read (an empty one gets its\n"
    "schema).";

const char *const EPILOGUE =
    "\n"
    "Output:\n"
    "  A table by default (time, board, MAC, serial, result, status, seconds, file,\n"
    "  reason), then \"N results\". With --json one object per result, the fields and types\n"
    "  of --report's records and \"serial\" where the board got one; with --csv a header line\n"
    "  and a line per result (RFC 4180).\n"
    "\n"
    "Exit status:\n"
    "  0  the history was printed (also when no result matched)\n"
    "  1  usage error (the database is not opened)\n"
    "  7  the database cannot be opened or read\n";

// The only words --result accepts; its refusal lists them in this order.
const QStringList RESULTS{"verified", "upgraded", "jumped", "unchanged", "failed", "interrupted"};

// "2025-03-04", "2025-03-04T09:12", "2025-03-04T09:12:44.318Z", "...+01:00"; without an
// offset a time is UTC, as the records are.
bool ReadTime(const OptionValues &values, const QString &name, QDateTime &time, QString &message)
{
    if (!values.isSet(name))
        return true;
    const QString text = values.value(name);
    // Accepts a date alone, or a date with hours and minutes, optional seconds, up to three
    // fraction digits, and an optional Z or ±HH:MM offset.
    static const QRegularExpression form("^\\d{4}-\\d{2}-\\d{2}(T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?(Z|[+-]\\d{2}:\\d{2})?)?$");
    QDateTime read;
    if (form.match(text).hasMatch()) {
        // indexOf gives -1 when no offset ends the text, which fails the test.
        // "2025-03-04T09:12:44+01:00" has its offset at 19 and is read as it stands;
        // "2025-03-04T09:12" gets a Z appended, so it is read as UTC.
        const bool zoned = text.endsWith('Z') || text.indexOf(QRegularExpression("[+-]\\d{2}:\\d{2}$")) > 10;
        // Ten characters is a date alone, taken as midnight UTC of that day.
        read = text.size() == 10 ? QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0), Qt::UTC)
                                 : QDateTime::fromString(zoned ? text : text + 'Z', Qt::ISODateWithMs);
    }
    // Also reached when the form does not match, since read then stays a default, invalid
    // QDateTime, and when the form matches but the date does not exist, such as 2025-02-30.
    if (!read.isValid()) {
        message = QString("--%1 %2: not a date or time (2025-03-04, 2025-03-04T09:12:44Z)").arg(name, text);
        return false;
    }
    // Kept in UTC whatever offset was given: "2025-03-04T10:00+01:00" becomes 09:00Z.
    time = read.toUTC();
    return true;
}

bool ReadFilter(const OptionValues &values, HistoryFilter &filter, QString &message)
{
    if (values.isSet("board")) {
        const QString text = values.value("board");
        QList<BoardAddress> boards;
        // ParseBoardsText's own message is replaced by this one. A text that yields more than one
        // board is refused too, since the filter names a single board.
        if (!ParseBoardsText(text, "--board", DEFAULT_BOOTLOADER_PORT, boards, message) || boards.size() != 1) {
            message = QString("--board %1: not A.B.C.D or A.B.C.D:PORT").arg(text);
            return false;
        }
        (text.contains(':') ? filter.board : filter.address) = text.contains(':') ? boards[0].Text() : boards[0].ip;
    }
    if (values.isSet("mac")) {
        static const QRegularExpression mac("^([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}$");
        // Lowercased before the check, so the filter always holds lowercase hex; the message
        // quotes the text as it was given.
        filter.mac = values.value("mac").toLower();
        if (!mac.match(filter.mac).hasMatch()) {
            message = QString("--mac %1: not a MAC address (02:00:5e:10:77:02)").arg(values.value("mac"));
            return false;
        }
    }
    if (values.isSet("serial")) {
        std::uint64_t serial = 0;
        // The upper bound is qint64's maximum, so the cast to qint64 below cannot overflow.
        if (!ReadNumericOption(values, "serial", 0, std::uint64_t(std::numeric_limits<qint64>::max()), "a serial",
                               serial, message))
            return false;
        filter.serial = qint64(serial);
    }
    if (!ReadTime(values, "since", filter.since, message) || !ReadTime(values, "until", filter.until, message))
        return false;
    if (values.isSet("result")) {
        filter.result = values.value("result");
        if (!RESULTS.contains(filter.result)) {
            message = QString("--result %1: not one of %2").arg(filter.result, RESULTS.join(", "));
            return false;
        }
    }
    // The limit is read last, and its result is the whole filter's; it must be a count from 1 to
    // 1000000000.
    return ReadNumericOption(values, "limit", 1, 1000000000, "a count", filter.limit, message);
}

// Prints the reason on standard error under the program's prefix and returns the RecordLost
// status, whichever database step failed.
int Failed(const QString &text)
{
    std::fprintf(stderr, "ostrelin-cli: error: %s\n", text.toLocal8Bit().constData());
    return Code(ExitStatus::RecordLost);
}

int Run(const OptionValues &values, const Invocation &call)
{
    if (!values.positionalArguments().isEmpty())
        return UsageError(call, values,
                          QString("records takes no arguments ('%1')").arg(values.positionalArguments().join("', '")));
    if (!values.isSet("db"))
        return UsageError(call, values, "records: no --db URL given");
    if (values.isSet("json") && values.isSet("csv"))
        return UsageError(call, values, "--json and --csv: one or the other");
    DatabaseUrl url;
    QString message;
    if (!ParseDatabaseUrl(values.value("db"), url, message))
        return UsageError(call, values, "--db: " + message);
    HistoryFilter filter;
    if (!ReadFilter(values, filter, message))
        return UsageError(call, values, message);

    DbError error;
    const std::unique_ptr<Database> database = Database::Open(url, error);
    QList<StoredResult> rows;
    // A null database and a failed History take the same path; error holds the reason from
    // whichever step failed.
    if (!database || !database->History(filter, rows, error))
        return Failed(error.text);
    // --json and --csv together were refused above, so at most one of them picks the form.
    const QByteArray out = values.isSet("json") ? HistoryJsonLines(rows)
                           : values.isSet("csv") ? HistoryCsv(rows)
                                                 : HistoryTable(rows);
    WriteOut(stdout, out.toStdString());
    return Code(ExitStatus::Upgraded);
}

} // namespace

const Verb &RecordsVerb()
{
    static const Verb verb{
        "records",
        "Print the results stored in a factory's database",
        "",
        "",
        DESCRIPTION,
        EPILOGUE,
        Join({CommonOptions(),
              {{"db", "URL",
                "The database: sqlite:PATH or postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME (postgres:// too; "
                "without a password libpq reads PGPASSWORD and ~/.pgpass)."},
               {"board", "A.B.C.D[:PORT]", "Only this board's results (without a port: at any port)."},
               {"mac", "MAC", "Only the results of the board with this MAC address."},
               {"serial", "N", "Only the results of the board that got this serial."},
               {"since", "TIME", "Only results at or after TIME: 2025-03-04 or 2025-03-04T09:12:44Z (UTC without an "
                                 "offset)."},
               {"until", "TIME", "Only results before TIME."},
               {"result", "WORD", "Only results of this kind: verified, upgraded, jumped, unchanged, failed or "
                                  "interrupted."},
               {"limit", "N", "Only the latest N results (still printed oldest first)."},
               {"json", "", "One JSON object per result on standard output instead of the table."},
               {"csv", "", "CSV on standard output (a header line, RFC 4180) instead of the table."}}}),
        Run,
    };
    return verb;
}
