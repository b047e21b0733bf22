#include "StationRun.h"

#include "BoardResult.h"
#include "BoardSerials.h"
#include "CliOptions.h"
#include "ExitStatus.h"
#include "FleetRecord.h"
#include "FleetSignals.h"
#include "JobFirmware.h"
#include "JobPool.h"
#include "LocalText.h"
#include "NeighbourTable.h"
#include "RecordFiles.h"
#include "RecordRetry.h"
#include "Reporter.h"
#include "ResultWord.h"
#include "RunOutcome.h"
#include "SlotLeases.h"
#include "SlotLocks.h"
#include "SlotPoller.h"
#include "StationReporter.h"
#include "StationTally.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int TICK_MS = 250;
// The boards' progress and watchdog, and the idle time's end.
constexpr int WATCH_MS = 100;

// A board's job as a station runs it: the board's own flash with the station's attempts,
// timings, slices, --no-verify and --jump, comparing first unless --force, told as JSON
// events; --sha256 was checked when the file was read.
CliOptions JobOptions(const CliOptions &station)
{
    CliOptions job = station;
    job.attempts = station.station.attempts;
    job.skipCurrent = !station.station.force;
    job.compare = false;
    job.json = true;
    job.quiet = true;
    job.verbose = 0;
    return job;
}

class Station
{
public:
    Station(const CliOptions &options, const BoardFirmware &shared, BoardSerials *serials, StationReporter &reporter,
            RecordFiles &records, RecordRetry &retry, SlotLeases &leases, const FirmwareIdentity &firmware)
        : options_(options)
        , jobOptions_(JobOptions(options))
        , shared_(shared)
        , reporter_(reporter)
        , records_(records)
        , retry_(retry)
        , leases_(leases)
        , firmware_(firmware)
        , presence_{options.station.pollMs}
        , pool_(options.boards.size(), clock_,
                JobPool::Hooks{[this](int, FleetBoard &b, const QJsonObject &e) { reporter_.Event(b, e); },
                               [this](int i) { Ended(i); }, [this](int i) { JobOver(i); }, nullptr})
        , poller_(options.boards, presence_.pollMs, presence_.WatchMs(),
                  SlotPoller::Handlers{[this](int slot) { Heard(slot); }, [this](int slot) { PollDue(slot); }})
    {
        for (const BoardAddress &address : options.boards) {
            StationSlot slot{SlotState(presence_), FleetBoard{}};
            slot.board.address = address;
            slots_.push_back(slot);
        }
        pool_.UseSerials(serials);
    }

    // The exit status, or -1 with `error` when no socket could be opened.
    int Run(std::string &error);

private:
    qint64 Now() const { return clock_.elapsed(); }
    double Seconds() const { return Now() / 1000.0; }
    bool MayStart() const;
    void Heard(int slot);
    void PollDue(int slot);
    void StartJob(int slot);
    void Ended(int slot);
    void SayErrors();
    void JobOver(int slot);
    void Watch();
    void Stop(int signal);
    void QuitWhenDone();

    const CliOptions &options_;
    const CliOptions jobOptions_;
    const BoardFirmware shared_;
    StationReporter &reporter_;
    RecordFiles &records_;
    RecordRetry &retry_;
    SlotLeases &leases_;
    const FirmwareIdentity firmware_;
    const PresenceRule presence_;
    QElapsedTimer clock_;
    std::vector<StationSlot> slots_;
    JobPool pool_;
    SlotPoller poller_;
    StationTally tally_;
    int signal_ = 0;
    bool stoppedBoards_ = false;    // the stop came while boards were under way
    bool forgetNeighbours_ = false; // a gone board's neighbour entry is deleted
    int reportedErrors_ = 0;
    int reportedSerialErrors_ = 0;
    qint64 lastAnswerMs_ = 0;
    QEventLoop loop_;
};

bool Station::MayStart() const
{
    // A board flashed after a lost record would go unrecorded; one past --count unasked for.
    return !signal_ && !records_.Lost() && records_.Waiting() == 0 && !pool_.SerialLost()
           && (options_.station.count == 0 || tally_.handled + pool_.Working() < options_.station.count);
}

void Station::Heard(int i)
{
    lastAnswerMs_ = Now();
    StationSlot &slot = slots_[std::size_t(i)];
    if (slot.state.Heard(Now()) == SlotState::Step::StartJob && MayStart()
        && leases_.Take(slot.board.address.Text(), Now()))
        StartJob(i);
}

void Station::PollDue(int i)
{
    if (slots_[std::size_t(i)].state.Check(Now()) != SlotState::Step::Left)
        return;
    poller_.SetPace(i, SlotPoller::Pace::Waiting);
    leases_.Release(slots_[std::size_t(i)].board.address.Text(), Now());
    // The next board in the slot has the same address and most likely another MAC: the
    // host's entry for the old one would keep it out until the entry expires.
    std::string why;
    if (forgetNeighbours_ && !ForgetNeighbour(slots_[std::size_t(i)].board.address.ip, why)) {
        std::fprintf(stderr,
                     "ostrelin-cli: warning: the neighbour entry of %s cannot be deleted (%s); "
                     "a board put in with another MAC may stay unreachable for a while\n",
                     qPrintable(slots_[std::size_t(i)].board.address.ip), why.c_str());
        forgetNeighbours_ = false; // said once
    }
}

void Station::StartJob(int i)
{
    StationSlot &slot = slots_[std::size_t(i)];
    slot.state.JobStarted();
    poller_.SetPace(i, SlotPoller::Pace::Paused); // the job owns the board now
    QString why;
    if (!pool_.Start(i, slot.board, jobOptions_, shared_, why)) { // its serial was not taken: untouched
        Ended(i);
        JobOver(i);
    }
}

// The board's result is known: counted, recorded, told.
void Station::Ended(int i)
{
    const StationSlot &slot = slots_[std::size_t(i)];
    tally_.Add(KindOf(slot.board.result));
    if (records_.Enabled())
        records_.Write(FleetRecordOf(slot.board, firmware_), slot.board.startedMs); // in arrival order
    reporter_.Result(slot, firmware_);
    SayErrors();
}

// A record that was not written is said at once: a station may run for hours.
void Station::SayErrors()
{
    for (; reportedErrors_ < records_.Errors().size(); ++reportedErrors_)
        reporter_.Error(records_.Errors()[reportedErrors_]);
    for (; reportedSerialErrors_ < pool_.SerialErrors().size(); ++reportedSerialErrors_)
        reporter_.Error(pool_.SerialErrors()[reportedSerialErrors_]);
}

// The job is over: the board is done until it has left the slot.
void Station::JobOver(int i)
{
    lastAnswerMs_ = Now();
    slots_[std::size_t(i)].state.JobEnded(Now());
    if (!signal_)
        poller_.SetPace(i, SlotPoller::Pace::Watched);
    QuitWhenDone();
}

void Station::Watch()
{
    pool_.Tick();
    retry_.Tick(Now());
    leases_.Tick(Now());
    SayErrors();
    QuitWhenDone();
}

void Station::Stop(int signal)
{
    const bool again = signal_ != 0; // a signal well after the first: no more waiting
    if (!again) {
        signal_ = signal;
        stoppedBoards_ = std::any_of(slots_.begin(), slots_.end(), [](const StationSlot &slot) {
            return slot.state.phase() == SlotState::Phase::Working && slot.board.stage != FleetBoard::Stage::Done;
        });
        poller_.Stop();
    }
    // The boards at work end interrupted at once; a later signal finds nothing to wait for.
    pool_.Stop(signal);
    if (again)
        loop_.quit();
    QuitWhenDone();
}

void Station::QuitWhenDone()
{
    if (pool_.Working() > 0)
        return;
    const qint64 idleMs = qint64(options_.station.idleExitSeconds) * 1000;
    if (signal_ || records_.Lost() || pool_.SerialLost() || (options_.station.count > 0 && tally_.handled >= options_.station.count)
        || (idleMs > 0 && Now() - lastAnswerMs_ >= idleMs))
        loop_.quit();
}

int Station::Run(std::string &error)
{
    clock_.start();
    if (!poller_.Start(error))
        return -1;
    forgetNeighbours_ = MayForgetNeighbours();
    if (!forgetNeighbours_)
        std::fprintf(stderr, "ostrelin-cli: warning: without CAP_NET_ADMIN the neighbour entry of a board that "
                             "has gone is not deleted: a board put in with another MAC is reached only once the "
                             "entry expires\n");
    FleetSignals stopSignals([this](int s) { Stop(s); });
    QString why;
    if (!stopSignals.Install(why))
        std::fprintf(stderr, "ostrelin-cli: warning: %s\n", qPrintable(why));
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [this] { reporter_.Tick(slots_, tally_, Seconds(), Now()); });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [this] { Watch(); });
    if (reporter_.live()) // nothing else wakes an idle station but its polls
        tick.start(TICK_MS);
    watch.start(WATCH_MS);
    loop_.exec();
    poller_.Stop();
    retry_.Finish();
    SayErrors();
    leases_.ReleaseAll(Now());
    // The end of a shift: stopped while no board was under way, a station ends well, so
    // that a service manager does not count the shift's end as a failure; the boards that
    // failed in it are in their records. A lost record is still one (a hang-up is no such end).
    const bool shiftEnd = !stoppedBoards_ && (signal_ == SIGTERM || signal_ == SIGINT);
    const bool lost = records_.Lost() || pool_.SerialLost();
    const int status = shiftEnd ? (lost ? Code(ExitStatus::RecordLost) : 0) : tally_.Status(signal_, lost);
    reporter_.Summary(slots_, tally_, status, Seconds(), Now());
    return status;
}

} // namespace

int RunStation(const CliOptions &options, bool live, Reporter &refusal, RecordFiles &records)
{
    JobFirmware firmware;
    int status = 0;
    if (!firmware.Read(options, refusal, status))
        return status;
    StationReporter reporter(options.json, options.quiet, live);
    RecordRetry retry(records, [&reporter](const QString &line) { reporter.Say(line); });
    SlotLeases leases(retry, [&reporter](const QString &line) { reporter.Say(line); });
    QString message;
    if (!options.records.db.isEmpty() && !leases.Open(options.records.db, options.station.leaseSeconds, message)) {
        RunResult unreachable;
        unreachable.outcome = Outcome::RecordsUnwritable;
        unreachable.detail = message.toStdString();
        refusal.Finished(unreachable);
        return Code(ExitStatus::RecordLost);
    }
    SlotLocks locks;
    switch (locks.Take(options.boards, message, !options.records.db.isEmpty())) {
    case SlotLocks::Taken::All: break;
    case SlotLocks::Taken::Held:
        std::fprintf(stderr, "%s",
                     LocalText("ostrelin-cli: error: " + message + ": it is left alone, nothing sent\n").c_str());
        return Code(ExitStatus::NoBoard);
    case SlotLocks::Taken::NoPlace:
        std::fprintf(stderr, "%s",
                     LocalText("ostrelin-cli: warning: " + message + "; the slots are not held\n").c_str());
        break;
    }
    std::unique_ptr<BoardSerials> serials;
    if (!firmware.MakeSerials(options, refusal, status, serials))
        return status;
    Station station(options, firmware.shared(), serials.get(), reporter, records, retry, leases, firmware.identity());
    std::string error;
    status = station.Run(error);
    if (status >= 0)
        return status;
    RunResult noSocket;
    noSocket.outcome = Outcome::NoSocket;
    noSocket.detail = error;
    refusal.Finished(noSocket);
    return Code(StatusOf(noSocket));
}
