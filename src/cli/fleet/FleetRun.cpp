#include "FleetRun.h"

#include "BoardJob.h"
#include "CliOptions.h"
#include "ExitStatus.h"
#include "FleetBoard.h"
#include "FleetRecord.h"
#include "FleetReporter.h"
#include "FleetSignals.h"
#include "JobFirmware.h"
#include "RecordFiles.h"
#include "Reporter.h"
#include "ResultWord.h"
#include "RunOutcome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int TICK_MS = 100;
constexpr int WATCH_MS = 500;
// From its final event to its exit.
constexpr qint64 EXIT_LIMIT_MS = 10000;

const char *const NOT_RECORDED = "not started: a record could not be written; its flash is untouched";

class Fleet
{
public:
    // `snapshot` is the file's bytes as validated, with their SHA-256: what every child
    // gets on its standard input and checks.
    Fleet(const QString &verb, const QStringList &arguments, const CliOptions &options, QByteArray snapshot,
          const std::string &sha256, FleetReporter &reporter, RecordFiles &records, const FirmwareIdentity &firmware)
        // Every value is joined to its option: no option's value is taken for the file.
        : verb_(verb)
        , childArguments_(ChildArguments(QStringList{QString()} + arguments, {}))
        , snapshot_(std::move(snapshot))
        , sha256_(QString::fromStdString(sha256))
        , options_(options)
        , reporter_(reporter)
        , records_(records)
        , firmware_(firmware)
        , limits_(options.connect, options.erase, options.program, options.crc)
    {
        for (const BoardAddress &address : options.boards) {
            FleetBoard board;
            board.address = address;
            boards_ << board;
            const int i = boards_.size() - 1;
            children_.push_back(std::make_unique<BoardJob>(
                clock_, BoardJob::Handlers{[this, i](const QJsonObject &event) { Event(i, event); },
                                           [this, i](const ChildExit &exit) { Exited(i, exit); },
                                           [this, i](const QString &reason) { FailedToStart(i, reason); }}));
        }
        jobs_ = options.jobs > 0 ? options.jobs : std::min(int(boards_.size()), MAX_JOBS);
    }

    int Run();

private:
    qint64 Now() const { return clock_.elapsed(); }
    void StartNext();
    void Start(int i);
    void Event(int i, const QJsonObject &event);
    void Exited(int i, const ChildExit &exit);
    void FailedToStart(int i, const QString &reason);
    void Watch();
    void Stop(int signal);
    void End(int i, const QString &result, int status, const QString &reason);
    void Record(int i);
    void QuitWhenDone();

    const QString verb_;
    const QStringList childArguments_;
    const QByteArray snapshot_;
    const QString sha256_;
    const CliOptions &options_;
    FleetReporter &reporter_;
    RecordFiles &records_;
    const FirmwareIdentity firmware_;
    const SilenceLimits limits_;
    QList<FleetBoard> boards_;
    BoardJobs children_;
    int jobs_ = 1;
    int next_ = 0;
    int running_ = 0;
    int signal_ = 0;
    QElapsedTimer clock_;
    QEventLoop loop_;
};

void Fleet::StartNext()
{
    while (!signal_ && running_ < jobs_ && next_ < boards_.size()) {
        if (records_.Lost()) { // a board flashed now would go unrecorded
            while (next_ < boards_.size())
                End(next_++, ResultWord::Failed, Code(ExitStatus::RecordLost), NOT_RECORDED);
            break;
        }
        Start(next_++);
    }
    QuitWhenDone();
}

void Fleet::Start(int i)
{
    FleetBoard &b = boards_[i];
    b.startedMs = Now();
    b.started = true;
    b.stage = FleetBoard::Stage::Connecting;
    b.attempts = 1;
    ++running_;
    // The fleet's options first: after a "--" in the user's arguments they would be files.
    children_[std::size_t(i)]->Start(QCoreApplication::applicationFilePath(),
                                     QStringList{verb_, "--no-config", "--json", "--quiet", "--ip", b.address.ip,
                                                 "--port", QString::number(b.address.port), "--sha256", sha256_}
                                         + childArguments_,
                                     snapshot_);
}

void Fleet::Event(int i, const QJsonObject &event)
{
    FleetBoard &b = boards_[i];
    const double before = b.percent;
    const bool ended = b.Apply(event, Now(), options_.compare || options_.skipCurrent);
    if (ended && children_[std::size_t(i)]->StoppedFor() && b.result == ResultWord::Interrupted) {
        // Stopped by the fleet: its status is the fleet's, and the warning is the fleet's.
        b.status = 128 + signal_;
        b.reason = PARTLY_PROGRAMMED;
    }
    reporter_.Event(b, event, before);
    if (ended)
        Record(i);
}

void Fleet::End(int i, const QString &result, int status, const QString &reason)
{
    boards_[i].End(result, status, reason, Now());
    reporter_.Ended(boards_[i]);
    Record(i);
}

void Fleet::Record(int i)
{
    if (records_.Enabled())
        records_.Write(FleetRecordOf(boards_[i], firmware_), i); // in the fleet's board order
}

void Fleet::Exited(int i, const ChildExit &exit)
{
    --running_;
    if (boards_[i].stage != FleetBoard::Stage::Done) {
        EndWithoutResult(boards_[i], exit, Now());
        reporter_.Ended(boards_[i]);
    }
    StartNext();
}

void Fleet::FailedToStart(int i, const QString &reason)
{
    --running_;
    End(i, ResultWord::Failed, Code(ExitStatus::NoBoard), reason);
    StartNext();
}

void Fleet::Watch()
{
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const FleetBoard &b = boards_[int(i)];
        children_[i]->KillIfSilent(b.stage == FleetBoard::Stage::Done ? EXIT_LIMIT_MS : limits_.Of(b.stage));
    }
}

void Fleet::Stop(int signal)
{
    if (signal_) { // a signal well after the first: no more waiting
        StopJobs(children_, signal, true, &loop_);
        return;
    }
    signal_ = signal;
    for (int i = 0; i < boards_.size(); ++i) {
        if (i >= next_)
            End(i, ResultWord::Interrupted, 128 + signal, "not started: its flash is untouched");
    }
    next_ = boards_.size();
    StopJobs(children_, signal, false, &loop_);
    QuitWhenDone();
}

void Fleet::QuitWhenDone()
{
    if (running_ == 0 && next_ >= boards_.size())
        loop_.quit();
}

int Fleet::Run()
{
    FleetSignals stopSignals([this](int s) { Stop(s); });
    QString error;
    if (!stopSignals.Install(error))
        std::fprintf(stderr, "ostrelin-cli: warning: %s\n", qPrintable(error));
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [this] { reporter_.Tick(boards_, Now()); });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [this] { Watch(); });
    clock_.start();
    tick.start(TICK_MS);
    watch.start(WATCH_MS);
    QTimer::singleShot(0, &loop_, [this] { StartNext(); });
    loop_.exec();
    int status = FleetStatus(boards_, signal_);
    if (records_.Lost() && signal_ == 0)
        status = Code(ExitStatus::RecordLost);
    reporter_.Summary(boards_, status, Now());
    // After the summary: printed during the run they would be drawn over by the live lines.
    for (const QString &error : records_.Errors())
        std::fprintf(stderr, "ostrelin-cli: error: %s\n", qPrintable(error));
    return status;
}

} // namespace

int RunFleet(const QString &verb, const QStringList &arguments, const CliOptions &options, bool live, Reporter &refusal,
             RecordFiles &records)
{
    JobFirmware firmware;
    int status = 0;
    if (!firmware.Read(options, refusal, status))
        return status;
    FleetReporter reporter(options.json, options.quiet, live, options.compare);
    Fleet fleet(verb, arguments, options, firmware.Snapshot(), firmware.figures().sha256, reporter, records,
                firmware.identity());
    return fleet.Run();
}
