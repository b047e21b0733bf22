#include "JobPool.h"

#include "BoardRun.h"
#include "BoardSerials.h"
#include "ExitStatus.h"
#include "FleetBoardReporter.h"
#include "JsonReporter.h"
#include "LoopPort.h"
#include "NeighbourTable.h"
#include "ProtocolTrace.h"
#include "Reporter.h"
#include "ResultWord.h"

#include <QElapsedTimer>

namespace {

// A board's run told as its JSON events: each object goes to the pool as it is made.
class BoardEvents : public JsonReporter
{
public:
    BoardEvents(Console &console, JobPool &pool, int board)
        : JsonReporter(console)
        , pool_(pool)
        , board_(board)
    {}

protected:
    void Write(const QJsonObject &event) override { pool_.Event(board_, event); }

private:
    JobPool &pool_;
    const int board_;
};

} // namespace

// One board at work in this process: its options (the owner's, with its address), its
// image, its port on the loop, its reporters and its run.
struct PoolJob
{
    CliOptions options;
    BoardFirmware firmware;
    FleetBoard *state = nullptr;
    std::unique_ptr<LoopPort> port;
    Reporters reporters;
    std::unique_ptr<BoardRun> run;
    bool over = false;  // ended and no longer counted as at work
    bool told = false;  // its end was told to the owner
    std::optional<SerialFirmware> own; // --serial-at: its serial and its own image
};

JobPool::JobPool(int boards, const QElapsedTimer &clock, Hooks hooks)
    : clock_(clock)
    , hooks_(std::move(hooks))
    , qtLoop_(loop_, [this] { HandOver(); })
{
    jobs_.resize(std::size_t(boards));
    pending_.reserve(std::size_t(boards));
}

JobPool::~JobPool() = default;

bool JobPool::Start(int i, FleetBoard &b, CliOptions options, const BoardFirmware &shared, QString &why)
{
    const BoardAddress address = b.address;
    b = FleetBoard{};
    b.address = address;
    b.startedMs = clock_.elapsed();
    b.started = true;
    b.stage = FleetBoard::Stage::Connecting;
    b.attempts = 1;
    BoardFirmware firmware = shared;
    std::optional<SerialFirmware> own;
    if (serials_) {
        // Taken before anything is sent: a board without its serial is never erased.
        own.emplace();
        std::string error;
        if (!serials_->TakeFrames(address.Text(), NeighbourMac(address.ip), *own, error)) {
            serialLost_ = true;
            why = QString::fromStdString(error) + "; its flash is untouched";
            b.End(ResultWord::Failed, Code(ExitStatus::RecordLost), why, clock_.elapsed());
            return false;
        }
        firmware = BoardFirmware{own->frames, std::make_shared<const CrcPlan>(own->plan),
                                 std::make_shared<const FirmwareFigures>(own->figures)};
    }
    b.serial = own ? std::optional<qint64>(own->serial) : std::nullopt;
    ++working_;
    auto job = std::make_unique<PoolJob>();
    job->options = std::move(options);
    job->options.ip = address.ip;
    job->options.port = address.port;
    job->options.boards = {address};
    job->firmware = std::move(firmware);
    job->own = std::move(own);
    job->state = &b;
    job->port = std::make_unique<LoopPort>(loop_, job->firmware.frames);
    job->port->OnPending([this, i](LoopPort &) { pending_.push_back(i); });
    if (job->options.verbose > 0)
        job->port->Trace(ProtocolTrace(job->options.verbose, stderr, address.Text().toStdString()));
    job->reporters.Add(std::make_unique<FleetBoardReporter>(b, clock_));
    job->reporters.Add(std::make_unique<BoardEvents>(unused_, *this, i));
    job->run = std::make_unique<BoardRun>(job->options, *job->firmware.figures, *job->firmware.plan, *job->port,
                                          job->reporters);
    if (job->own)
        job->run->GiveSerial(job->own->serial);
    jobs_[std::size_t(i)] = std::move(job);
    jobs_[std::size_t(i)]->run->Start();
    Settle(i);
    qtLoop_.Reschedule();
    return true;
}

void JobPool::HandOver()
{
    // A run may keep more while it is handed these (a watchdog's end): they join the list.
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        const int i = pending_[k];
        PoolJob &job = *jobs_[std::size_t(i)];
        while (job.run->Running()) {
            const std::optional<Run::Event> event = job.port->TakeEvent();
            if (!event)
                break;
            job.run->OnEvent(*event);
        }
        Settle(i);
    }
    pending_.clear();
    if (hooks_.passed)
        hooks_.passed();
}

void JobPool::Settle(int i)
{
    PoolJob &job = *jobs_[std::size_t(i)];
    // Another attempt starts at once, as a board's own run starts it.
    while (job.run->Between() && !signal_)
        job.run->Start();
    if (job.run->Between())
        job.run->Stop(signal_);
    if (job.run->Ended() && !job.over) {
        job.over = true;
        --working_;
        if (hooks_.over)
            hooks_.over(i);
    }
}

void JobPool::Event(int i, const QJsonObject &event)
{
    PoolJob &job = *jobs_[std::size_t(i)];
    FleetBoard &b = *job.state;
    if (b.stage == FleetBoard::Stage::Done && signal_ && b.result == ResultWord::Interrupted) {
        // Stopped by its owner: its status is the owner's, and the warning is the owner's.
        b.status = 128 + signal_;
        b.reason = PARTLY_PROGRAMMED;
    }
    if (hooks_.event)
        hooks_.event(i, b, event);
    if (b.stage == FleetBoard::Stage::Done && !job.told) {
        job.told = true;
        std::string error;
        if (job.own && !serials_->Finish(*job.own, b.result, b.mac, error)) {
            serialLost_ = true;
            serialErrors_ << QString::fromStdString(error);
        }
        if (hooks_.ended)
            hooks_.ended(i);
    }
}

void JobPool::Tick()
{
    const BoardRun::Clock::time_point now = BoardRun::Clock::now();
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        PoolJob *job = jobs_[i].get();
        if (!job || !job->run->Running())
            continue;
        job->run->OnTick(now);
        Settle(int(i));
    }
    qtLoop_.Reschedule();
}

void JobPool::Stop(int signal)
{
    if (signal_)
        return;
    signal_ = signal;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        PoolJob *job = jobs_[i].get();
        if (!job || job->run->Ended())
            continue;
        job->run->Stop(signal);
        Settle(int(i));
    }
    qtLoop_.Reschedule();
}
