/*
 * Runs a fleet: each board in the options gets a job in a JobPool, at most working_ at once,
 * driven from a local event loop until every board has ended. StartNext starts boards in list
 * order while there is room, and it holds them while a record waits on a retry. Once a record or a
 * serial can no longer be stored, it ends the rest unstarted. Stop ends the unstarted boards as
 * interrupted and stops the pool. A 100 ms tick drives the pool, the live lines and the record
 * retry, and after the loop the status and the summary come first, then any record or serial
 * errors.
 */
#include "FleetRun.h"

#include "BoardSerials.h"
#include "CliOptions.h"
#include "DescriptorLimit.h"
#include "ExitStatus.h"
#include "FleetBoard.h"
#include "FleetRecord.h"
#include "FleetReporter.h"
#include "FleetSignals.h"
#include "JobFirmware.h"
#include "JobPool.h"
#include "RecordFiles.h"
#include "RecordRetry.h"
#include "Reporter.h"
#include "ResultWord.h"
#include "RunOutcome.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int TICK_MS = 100;
// Descriptors the process needs beside one socket per board at work.
constexpr unsigned long OWN_DESCRIPTORS = 64;

const char *const NOT_RECORDED = "not started: a record could not be written; its flash is untouched";
const char *const NO_SERIAL = "not started: a serial number could not be taken or stored; its flash is untouched";

class Fleet
{
public:
    // The pool's hooks pass each board event to the reporter, write a board's record and start the
    // next board; the pool is sized by the same board list that fills boards_.
    Fleet(const CliOptions &options, JobFirmware &firmware, BoardSerials *serials, FleetReporter &reporter,
          RecordFiles &records)
        : options_(options)
        , firmware_(firmware)
        , reporter_(reporter)
        , records_(records)
        , retry_(records, [this](const QString &line) { reporter_.Say(line); })
        , pool_(options.boards.size(), clock_,
                JobPool::Hooks{[this](int i, FleetBoard &b, const QJsonObject &e) { Event(i, b, e); },
                               [this](int i) { Record(i); }, nullptr, [this] { StartNext(); }})
    {
        for (const BoardAddress &address : options.boards) {
            FleetBoard board;
            board.address = address;
            boards_ << board;
        }
        shownPercent_.resize(std::size_t(boards_.size()));
        pool_.UseSerials(serials);
        // Without --jobs, as many jobs as boards, up to MAX_JOBS: 3 boards give 3 jobs, and many
        // boards give MAX_JOBS.
        working_ = options.jobs > 0 ? options.jobs : std::min(int(boards_.size()), MAX_JOBS);
    }

    int Run();

private:
    qint64 Now() const { return clock_.elapsed(); }
    void StartNext();
    void Start(int i);
    // A board's event as its JSON reporter made it.
    void Event(int i, FleetBoard &b, const QJsonObject &event);
    void Tick();
    void Stop(int signal);
    void End(int i, const QString &result, int status, const QString &reason);
    void Record(int i);
    void QuitWhenDone();

    const CliOptions &options_;
    JobFirmware &firmware_;
    FleetReporter &reporter_;
    RecordFiles &records_;
    RecordRetry retry_; // a database gone away: its results wait, no board starts
    QElapsedTimer clock_;
    JobPool pool_;
    QList<FleetBoard> boards_;
    std::vector<double> shownPercent_; // each board's percentage at its last event
    int working_ = 1;
    int next_ = 0;
    int signal_ = 0;
    QEventLoop quit_;
};

void Fleet::StartNext()
{
    // Stops at a signal, a full pool or the end of the list.
    while (!signal_ && pool_.Working() < working_ && next_ < boards_.size()) {
        if (records_.Lost() || pool_.SerialLost()) { // a board flashed now would go unrecorded
            // Every board left is ended as failed and recorded, and none of them is flashed.
            while (next_ < boards_.size())
                End(next_++, ResultWord::Failed, Code(ExitStatus::RecordLost),
                    pool_.SerialLost() ? NO_SERIAL : NOT_RECORDED);
            break;
        }
        // A record waiting for a retry holds every start; Tick retries it and calls back here.
        if (records_.Waiting() > 0)
            break;
        Start(next_++);
    }
    // Reschedule and QuitWhenDone run on every call, even when nothing was started.
    pool_.Reschedule();
    QuitWhenDone();
}

void Fleet::Start(int i)
{
    QString why;
    // A job that can't start ends as a record loss with the pool's reason.
    if (!pool_.Start(i, boards_[i], options_, firmware_.shared(), why))
        End(i, ResultWord::Failed, Code(ExitStatus::RecordLost), why);
}

void Fleet::Event(int i, FleetBoard &b, const QJsonObject &event)
{
    // The reporter compares against the percentage at the board's previous event, then that
    // percentage is replaced, for the 25 % notes.
    reporter_.Event(b, event, shownPercent_[std::size_t(i)]);
    shownPercent_[std::size_t(i)] = b.percent;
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
        records_.Write(FleetRecordOf(boards_[i], firmware_.identity()), i); // in the fleet's board order
}

void Fleet::Tick()
{
    pool_.Tick();
    reporter_.Tick(boards_, Now());
    retry_.Tick(Now());
    // Runs each tick, so boards held by a waiting record start once the retry has written it.
    StartNext();
}

void Fleet::Stop(int signal)
{
    if (signal_) { // a later one: every run has ended already, nothing is waited for
        quit_.quit();
        return;
    }
    // The first signal passes to the pool's jobs, and every board not yet started ends as
    // interrupted with 128 + the signal; the loop quits once the pool is idle.
    signal_ = signal;
    pool_.Stop(signal);
    for (int i = next_; i < boards_.size(); ++i)
        End(i, ResultWord::Interrupted, 128 + signal, "not started: its flash is untouched");
    next_ = boards_.size();
    QuitWhenDone();
}

void Fleet::QuitWhenDone()
{
    // The loop ends only when no job runs and no board is left to start.
    if (pool_.Working() == 0 && next_ >= boards_.size())
        quit_.quit();
}

int Fleet::Run()
{
    // A failed install only warns, and the run goes on.
    FleetSignals stopSignals([this](int s) { Stop(s); });
    QString error;
    if (!stopSignals.Install(error))
        std::fprintf(stderr, "ostrelin-cli: warning: %s\n", qPrintable(error));
    // Progress, the live lines and the watchdog.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [this] { Tick(); });
    clock_.start();
    tick.start(TICK_MS);
    // The first StartNext waits for the loop to run; later starts come from the tick and the pool.
    QTimer::singleShot(0, &quit_, [this] { StartNext(); });
    quit_.exec();
    retry_.Finish();
    int status = FleetStatus(boards_, signal_);
    // Lost records or serials override the boards' status, unless a signal has already set 128 +
    // the signal.
    if ((records_.Lost() || pool_.SerialLost()) && signal_ == 0)
        status = Code(ExitStatus::RecordLost);
    reporter_.Summary(boards_, status, Now());
    // After the summary: printed during the run they would be drawn over by the live lines.
    for (const QString &error : records_.Errors() + pool_.SerialErrors())
        std::fprintf(stderr, "ostrelin-cli: error: %s\n", qPrintable(error));
    return status;
}

} // namespace

int RunFleet(const CliOptions &options, bool live, Reporter &refusal, RecordFiles &records)
{
    JobFirmware firmware;
    int status = 0;
    if (!firmware.Read(options, refusal, status))
        return status;
    std::string error;
    // The same count as the Fleet's working_, used to raise the descriptor limit before any job
    // starts: 10 boards at work need 74.
    const int working = options.jobs > 0 ? options.jobs : std::min(int(options.boards.size()), MAX_JOBS);
    if (!RaiseDescriptorLimit(static_cast<unsigned long>(working) + OWN_DESCRIPTORS, error)) {
        std::fprintf(stderr, "ostrelin-cli: error: %s\n", error.c_str());
        return Code(ExitStatus::UsageError);
    }
    std::unique_ptr<BoardSerials> serials;
    if (!firmware.MakeSerials(options, refusal, status, serials))
        return status;
    FleetReporter reporter(options.json, options.quiet, live, options.compare);
    Fleet fleet(options, firmware, serials.get(), reporter, records);
    return fleet.Run();
}
