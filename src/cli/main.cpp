// ostrelin-cli: the window's firmware upgrade from a terminal, for scripts and
// production lines.
#include "CliOptions.h"
#include "CliRun.h"
#include "Console.h"
#include "ExitStatus.h"
#include "FleetRun.h"
#include "JsonReporter.h"
#include "OstrelinVersion.h"
#include "ProgressReporter.h"
#include "RecordFiles.h"
#include "RecordReporter.h"
#include "Scan.h"
#include "StandardOutput.h"
#include "StationRun.h"
#include "StopSignals.h"
#include "TextReporter.h"
#include "Verbs.h"

#include <QCoreApplication>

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

// The argument the file's name came from, as bytes: arguments() decodes argv in the
// locale's encoding, which cannot give back bytes that are not valid in it.
QByteArray ArgumentBytes(const QString &decoded, int argc, char *argv[])
{
    for (int i = argc - 1; i > 0; --i) {
        if (QString::fromLocal8Bit(argv[i]) == decoded)
            return argv[i];
    }
    return {};
}

// --report and --junit, before anything is read or sent; a failure ends the run.
bool OpenRecords(const CliOptions &options, RecordFiles &records, Reporter &reporters)
{
    QString error;
    const QString classname = options.station.requested ? "ostrelin.station" : "ostrelin.flash";
    if (!options.records.Any() || records.Open(options.records, classname, options.file, error))
        return true;
    RunResult result;
    result.outcome = Outcome::RecordsUnwritable;
    result.detail = error.toStdString();
    reporters.Finished(result);
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    PrepareStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ostrelin-cli");
    QCoreApplication::setApplicationVersion(OSTRELIN_VERSION);

    const QStringList arguments = QCoreApplication::arguments();
    CliOptions options;
    QString message;
    QStringList spelled; // the command line in the old spellings: a fleet's children get it
    QString helpCommand;
    const CliParse parsed = ParseCommandLine(arguments, options, message, spelled, helpCommand);
    if (parsed == CliParse::Help || parsed == CliParse::Version) {
        std::fputs(message.toLocal8Bit().constData(), stdout);
        return Code(ExitStatus::Upgraded);
    }

    Console console(::isatty(STDERR_FILENO) == 1);
    Reporters reporters;
    if (parsed == CliParse::Error) {
        // Options may not have been read: --json anywhere still asks for a JSON end.
        AddReporters(reporters, console, options.json || arguments.contains(QStringLiteral("--json")), true);
        RunResult result;
        result.outcome = Outcome::UsageError;
        result.detail = message.toStdString();
        reporters.Finished(result);
        std::fprintf(stderr, "Try '%s'.\n", helpCommand.toLocal8Bit().constData());
        return Code(ExitStatus::UsageError);
    }

    if (options.scan.requested)
        return RunScan(options.scan);
    options.fileName = ArgumentBytes(options.file, argc, argv);
    const bool fleet = options.boards.size() > 1 && !options.check;
    const bool station = options.station.requested;
    RecordFiles records;
    // A fleet's and a station's parent writes its boards' records itself.
    if (!fleet && !station && options.records.Any())
        reporters.Add(std::make_unique<RecordReporter>(records, options.file, console));
    AddReporters(reporters, console, options.json, options.quiet);
    if (!OpenRecords(options, records, reporters))
        return Code(ExitStatus::RecordLost);
    // Live lines on the terminal, unless it also takes the JSON.
    const bool live = console.live() && !(options.json && ::isatty(STDOUT_FILENO) == 1);
    if (station)
        return RunStation(options, live, reporters, records);
    if (fleet)
        return RunFleet(spelled, options, live, reporters, records);
    if (options.check)
        return Code(StatusOf(RunCheck(options, reporters)));
    PrepareStopWords(options.json, options.quiet, console.live(),
                     options.ip.toStdString() + ":" + std::to_string(options.port));
    const RunResult result = CliRun(options, reporters).Run();
    // A lost record fails the run: the factory's record of the board is what it asked for.
    if (records.Lost() && StatusOf(result) < ExitStatus::Interrupted)
        return Code(ExitStatus::RecordLost);
    return Code(StatusOf(result));
}
