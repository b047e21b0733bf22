#include "FleetRun.h"

#include "BoardRun.h"
#include "CliOptions.h"
#include "Console.h"
#include "DescriptorLimit.h"
#include "ExitStatus.h"
#include "FirmwareFrames.h"
#include "FleetBoard.h"
#include "FleetBoardReporter.h"
#include "FleetRecord.h"
#include "FleetReporter.h"
#include "FleetSignals.h"
#include "JobFirmware.h"
#include "JsonReporter.h"
#include "LoopPort.h"
#include "ProtocolTrace.h"
#include "QtLoop.h"
#include "RecordFiles.h"
#include "RecordRetry.h"
#include "Reporter.h"
#include "ResultWord.h"
#include "RunOutcome.h"
#include "Verification.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int TICK_MS = 100;
// Descriptors the process needs beside one socket per board at work.
constexpr unsigned long OWN_DESCRIPTORS = 64;

const char *const NOT_RECORDED = "not started: a record could not be written; its flash is untouched";

class Fleet;

// A board's run told as its JSON events: the fleet's reporter takes each event object
// as it is made (printed with --json, and the lines of note without).
class BoardEvents : public JsonReporter
{
public:
    BoardEvents(Console &console, Fleet &fleet, int board)
        : JsonReporter(console)
        , fleet_(fleet)
        , board_(board)
    {}

protected:
    void Write(const QJsonObject &event) override;

private:
    Fleet &fleet_;
    const int board_;
};

// One board at work in this process: its options (the fleet's, with its address), its
// port on the loop, its reporters and its run.
struct Job
{
    CliOptions options;
    std::unique_ptr<LoopPort> port;
    Reporters reporters;
    std::unique_ptr<BoardRun> run;
    double shownPercent = 0; // the board's percentage at its last event
    bool over = false;       // ended and no longer counted as at work
    bool recorded = false;
};

class Fleet
{
public:
    Fleet(const CliOptions &options, JobFirmware &firmware, std::shared_ptr<const Loop::FirmwareFrames> frames,
          const CrcPlan &plan, FleetReporter &reporter, RecordFiles &records)
        : options_(options)
        , firmware_(firmware)
        , frames_(std::move(frames))
        , plan_(plan)
        , reporter_(reporter)
        , records_(records)
        , retry_(records, [this](const QString &line) { reporter_.Say(line); })
        , qtLoop_(loop_, [this] { HandOver(); })
    {
        for (const BoardAddress &address : options.boards) {
            FleetBoard board;
            board.address = address;
            boards_ << board;
        }
        jobs_.resize(std::size_t(boards_.size()));
        pending_.reserve(std::size_t(boards_.size()));
        working_ = options.jobs > 0 ? options.jobs : std::min(int(boards_.size()), MAX_JOBS);
    }

    int Run();
    // A board's event as its JSON reporter made it.
    void Event(int i, const QJsonObject &event);

private:
    qint64 Now() const { return clock_.elapsed(); }
    void StartNext();
    void Start(int i);
    // The events the loop's last pass kept, to their boards' runs.
    void HandOver();
    // After a board's run was called: the next attempt, or its end.
    void Settle(int i);
    void Tick();
    void Stop(int signal);
    void End(int i, const QString &result, int status, const QString &reason);
    void Record(int i);
    void QuitWhenDone();

    const CliOptions &options_;
    JobFirmware &firmware_;
    const std::shared_ptr<const Loop::FirmwareFrames> frames_;
    const CrcPlan &plan_;
    FleetReporter &reporter_;
    RecordFiles &records_;
    RecordRetry retry_; // a database gone away: its results wait, no board starts
    Console unused_{false}; // the boards' JSON reporters write nothing themselves
    Loop::EventLoop loop_;
    QtLoop qtLoop_;
    QList<FleetBoard> boards_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<int> pending_; // boards whose ports keep events
    int working_ = 1;
    int next_ = 0;
    int running_ = 0;
    int signal_ = 0;
    QElapsedTimer clock_;
    QEventLoop quit_;
};

void BoardEvents::Write(const QJsonObject &event)
{
    fleet_.Event(board_, event);
}

void Fleet::StartNext()
{
    while (!signal_ && running_ < working_ && next_ < boards_.size()) {
        if (records_.Lost()) { // a board flashed now would go unrecorded
            while (next_ < boards_.size())
                End(next_++, ResultWord::Failed, Code(ExitStatus::RecordLost), NOT_RECORDED);
            break;
        }
        if (records_.Waiting() > 0)
            break;
        Start(next_++);
    }
    qtLoop_.Reschedule();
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
    auto job = std::make_unique<Job>();
    job->options = options_;
    job->options.ip = b.address.ip;
    job->options.port = b.address.port;
    job->options.boards = {b.address};
    job->port = std::make_unique<LoopPort>(loop_, frames_);
    job->port->OnPending([this, i](LoopPort &) { pending_.push_back(i); });
    if (options_.verbose > 0)
        job->port->Trace(ProtocolTrace(options_.verbose, stderr, b.address.Text().toStdString()));
    job->reporters.Add(std::make_unique<FleetBoardReporter>(b, clock_));
    job->reporters.Add(std::make_unique<BoardEvents>(unused_, *this, i));
    job->run = std::make_unique<BoardRun>(job->options, firmware_.figures(), plan_, *job->port, job->reporters);
    jobs_[std::size_t(i)] = std::move(job);
    jobs_[std::size_t(i)]->run->Start();
    Settle(i);
}

void Fleet::HandOver()
{
    // A run may keep more while it is handed these (a watchdog's end): they join the list.
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        const int i = pending_[k];
        Job &job = *jobs_[std::size_t(i)];
        while (job.run->Running()) {
            const std::optional<Run::Event> event = job.port->TakeEvent();
            if (!event)
                break;
            job.run->OnEvent(*event);
        }
        Settle(i);
    }
    pending_.clear();
    StartNext();
}

void Fleet::Settle(int i)
{
    Job &job = *jobs_[std::size_t(i)];
    // Another attempt starts at once, as a board's own run starts it.
    while (job.run->Between() && !signal_)
        job.run->Start();
    if (job.run->Between())
        job.run->Stop(signal_);
    if (job.run->Ended() && !job.over) {
        job.over = true;
        --running_;
    }
}

void Fleet::Event(int i, const QJsonObject &event)
{
    FleetBoard &b = boards_[i];
    Job &job = *jobs_[std::size_t(i)];
    if (b.stage == FleetBoard::Stage::Done && signal_ && b.result == ResultWord::Interrupted) {
        // Stopped by the fleet: its status is the fleet's, and the warning is the fleet's.
        b.status = 128 + signal_;
        b.reason = PARTLY_PROGRAMMED;
    }
    reporter_.Event(b, event, job.shownPercent);
    job.shownPercent = b.percent;
    if (b.stage == FleetBoard::Stage::Done && !job.recorded) {
        job.recorded = true;
        Record(i);
    }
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
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        Job *job = jobs_[i].get();
        if (!job || !job->run->Running())
            continue;
        job->run->OnTick(now);
        Settle(int(i));
    }
    reporter_.Tick(boards_, Now());
    retry_.Tick(Now());
    StartNext();
}

void Fleet::Stop(int signal)
{
    if (signal_) { // a later one: every run has ended already, nothing is waited for
        quit_.quit();
        return;
    }
    signal_ = signal;
    for (int i = 0; i < boards_.size(); ++i) {
        if (i >= next_)
            End(i, ResultWord::Interrupted, 128 + signal, "not started: its flash is untouched");
        else if (jobs_[std::size_t(i)] && !jobs_[std::size_t(i)]->run->Ended()) {
            jobs_[std::size_t(i)]->run->Stop(signal);
            Settle(i);
        }
    }
    next_ = boards_.size();
    qtLoop_.Reschedule();
    QuitWhenDone();
}

void Fleet::QuitWhenDone()
{
    if (running_ == 0 && next_ >= boards_.size())
        quit_.quit();
}

int Fleet::Run()
{
    FleetSignals stopSignals([this](int s) { Stop(s); });
    QString error;
    if (!stopSignals.Install(error))
        std::fprintf(stderr, "ostrelin-cli: warning: %s\n", qPrintable(error));
    // Progress, the live lines and the watchdog.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [this] { Tick(); });
    clock_.start();
    tick.start(TICK_MS);
    QTimer::singleShot(0, &quit_, [this] { StartNext(); });
    quit_.exec();
    retry_.Finish();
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

int RunFleet(const QString &, const QStringList &, const CliOptions &options, bool live, Reporter &refusal,
             RecordFiles &records)
{
    JobFirmware firmware;
    int status = 0;
    if (!firmware.Read(options, refusal, status))
        return status;
    // Built once: every board's run starts from a fresh base, so they are the same for all.
    const CrcPlan plan = FileCrcPlan(firmware.hex(), options.crcSlices);
    std::string error;
    std::shared_ptr<const Loop::FirmwareFrames> frames = Loop::FirmwareFrames::Build(firmware.hex(), &error);
    if (!frames) {
        RunResult refused;
        refused.outcome = Outcome::FileRefused;
        refused.detail = error;
        refusal.Finished(refused);
        return Code(StatusOf(refused));
    }
    const int working = options.jobs > 0 ? options.jobs : std::min(int(options.boards.size()), MAX_JOBS);
    if (!RaiseDescriptorLimit(static_cast<unsigned long>(working) + OWN_DESCRIPTORS, error)) {
        std::fprintf(stderr, "ostrelin-cli: error: %s\n", error.c_str());
        return Code(ExitStatus::UsageError);
    }
    FleetReporter reporter(options.json, options.quiet, live, options.compare);
    Fleet fleet(options, firmware, std::move(frames), plan, reporter, records);
    return fleet.Run();
}
