#include "VerbRun.h"

#include "CliRun.h"
#include "Console.h"
#include "Database.h"
#include "DatabaseSink.h"
#include "ExitStatus.h"
#include "FleetRun.h"
#include "JsonReporter.h"
#include "OptionValues.h"
#include "ProgressReporter.h"
#include "RecordFiles.h"
#include "RecordReporter.h"
#include "RecordedName.h"
#include "SharedOptions.h"
#include "StandardOutput.h"
#include "StationRun.h"
#include "StopSignals.h"
#include "TextReporter.h"

#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// Tells a forced exit that a stream's final line is out, once the reporter before it
// has written it: a forced exit then does not write it again.
class FinalLineMark : public Reporter
{
public:
    explicit FinalLineMark(int fd)
        : fd_(fd)
    {}
    void Finished(const RunResult &) override { StopWordsWritten(fd_); }

private:
    const int fd_;
};

// Standard output gets the text or the JSON events; standard error the progress and
// errors, last so that it ends its live line after the others have written.
void AddReporters(Reporters &reporters, Console &console, bool json, bool quiet, bool marked = true)
{
    if (json)
        reporters.Add(std::make_unique<JsonReporter>(console));
    else
        reporters.Add(std::make_unique<TextReporter>(console, quiet));
    if (marked)
        reporters.Add(std::make_unique<FinalLineMark>(STDOUT_FILENO));
    reporters.Add(std::make_unique<ProgressReporter>(console, quiet));
    if (marked)
        reporters.Add(std::make_unique<FinalLineMark>(STDERR_FILENO));
}

// What the reporters print for a stop by each signal, captured ahead, so that a forced
// exit can write those very lines without formatting anything in a signal handler. On
// a terminal they start below a live line that may still stand. `where`: the board.
void PrepareStopWords(bool json, bool quiet, bool live, const std::string &where)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        char *outText = nullptr;
        char *errText = nullptr;
        std::size_t outSize = 0;
        std::size_t errSize = 0;
        std::FILE *out = ::open_memstream(&outText, &outSize);
        std::FILE *err = ::open_memstream(&errText, &errSize);
        if (out && err) {
            Console capture(false, out, err);
            Reporters reporters;
            AddReporters(reporters, capture, json, quiet, false);
            RunResult stopped;
            stopped.outcome = Outcome::Interrupted;
            stopped.signal = signal;
            stopped.where = where;
            reporters.Finished(stopped);
        }
        if (out)
            std::fclose(out);
        if (err)
            std::fclose(err);
        SetStopWords(signal, outText ? std::string(outText, outSize) : std::string(),
                     (live ? "\n" : "") + (errText ? std::string(errText, errSize) : std::string()));
        std::free(outText);
        std::free(errText);
    }
}

// --report, --junit and --db, before anything is read or sent; a failure ends the run.
bool OpenRecords(const CliOptions &options, RecordFiles &records, Reporter &reporters, std::unique_ptr<DatabaseSink> database)
{
    QString error;
    const QString classname = options.station.requested ? "ostrelin.station" : "ostrelin.flash";
    if (!options.records.Any() || records.Open(options.records, classname, RecordedName(QByteArray::fromStdString(LocalPath(options))), error)) {
        if (database)
            records.AddSink(std::move(database));
        return true;
    }
    RunResult result;
    result.outcome = Outcome::RecordsUnwritable;
    result.detail = error.toStdString();
    reporters.Finished(result);
    return false;
}

// The config file's place before a message about one of its values ("--port 0: ...").
QString Located(const OptionValues &values, const QString &message)
{
    static const QRegularExpression named("^--([a-z0-9-]+)");
    const QRegularExpressionMatch match = named.match(message);
    const QString source = match.hasMatch() ? values.source(match.captured(1)) : QString();
    return source.isEmpty() ? message : source + ": " + message;
}

} // namespace

int UsageError(const Invocation &call, const OptionValues &values, const QString &message)
{
    Console console(::isatty(STDERR_FILENO) == 1);
    Reporters reporters;
    AddReporters(reporters, console, values.isSet("json"), true);
    RunResult result;
    result.outcome = Outcome::UsageError;
    result.detail = Located(values, message).toStdString();
    reporters.Finished(result);
    const QString help = call.verb.isEmpty() || call.oldSpelling ? call.program + " --help" : call.program + " " + call.verb + " --help";
    std::fprintf(stderr, "Try '%s'.\n", help.toLocal8Bit().constData());
    return Code(ExitStatus::UsageError);
}

int RunFileVerb(FileVerb verb, const OptionValues &values, const Invocation &call)
{
    CliOptions options;
    QString message;
    if (!ReadCliOptions(values, verb, options, message))
        return UsageError(call, values, message);
    Console console(::isatty(STDERR_FILENO) == 1);
    Reporters reporters;
    const bool fleet = options.boards.size() > 1 && !options.check;
    const bool station = options.station.requested;
    RecordFiles records;
    // A fleet's and a station's parent writes its boards' records itself.
    if (!fleet && !station && options.records.Any())
        reporters.Add(std::make_unique<RecordReporter>(records, RecordedName(QByteArray::fromStdString(LocalPath(options))), console));
    AddReporters(reporters, console, options.json, options.quiet);
    std::unique_ptr<DatabaseSink> database;
    if (!options.records.db.isEmpty() && !options.check) {
        QString error;
        bool badUrl = false;
        database = DatabaseSink::Open(options.records.db, error, badUrl);
        if (badUrl)
            return UsageError(call, values, error);
        if (!database) {
            RunResult result;
            result.outcome = Outcome::RecordsUnwritable;
            result.detail = error.toStdString();
            reporters.Finished(result);
            return Code(ExitStatus::RecordLost);
        }
        // Those that retry a database gone away do so on their loop: short waits.
        if (fleet || station)
            database->SetConnectTimeout(RETRY_CONNECT_SECONDS);
    }
    if (!OpenRecords(options, records, reporters, std::move(database)))
        return Code(ExitStatus::RecordLost);
    // Live lines on the terminal, unless it also takes the JSON.
    const bool live = console.live() && !(options.json && ::isatty(STDOUT_FILENO) == 1);
    if (station)
        return RunStation(options, live, reporters, records);
    if (fleet)
        return RunFleet(options, live, reporters, records);
    if (options.check)
        return Code(StatusOf(RunCheck(options, reporters)));
    PrepareStopWords(options.json, options.quiet, console.live(),
                     options.ip.toStdString() + ":" + std::to_string(options.port));
    CliRun run(options, reporters);
    const RunResult result = run.Run();
    // A lost record fails the run: the factory's record of the board is what it asked for.
    if ((records.Lost() || run.SerialLost()) && StatusOf(result) < ExitStatus::Interrupted)
        return Code(ExitStatus::RecordLost);
    return Code(StatusOf(result));
}
