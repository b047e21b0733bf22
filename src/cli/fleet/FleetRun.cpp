#include "FleetRun.h"

#include "CliOptions.h"
#include "ExitStatus.h"
#include "FirmwareFile.h"
#include "FleetBoard.h"
#include "FleetRecord.h"
#include "FleetReporter.h"
#include "FleetSignals.h"
#include "Hex.h"
#include "RecordFiles.h"
#include "Reporter.h"
#include "RunOutcome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int TICK_MS = 100;
constexpr int WATCH_MS = 500;
// Beyond a child's own limit for a silent phase (its tries plus 5 s): a child that is
// still silent then is hung, not waiting.
constexpr qint64 SILENCE_MARGIN_MS = 15000;
// From its final event to its exit.
constexpr qint64 EXIT_LIMIT_MS = 10000;
// From SIGTERM to SIGKILL when the fleet is stopped.
constexpr int STOP_LIMIT_MS = 5000;
constexpr int MAX_LINE = 64 * 1024;
constexpr int ERROR_TAIL = 4096;

const char *const NOT_RECORDED = "not started: a record could not be written; its flash is untouched";

// A child in its own process group, so that a terminal's Ctrl-C reaches the fleet alone
// and the fleet stops each child itself; and one that gets SIGTERM if the fleet dies.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
};

// How long each phase may pass without an event from a child that works: the tries of
// its command, as the child was told them.
struct SilenceLimits
{
    qint64 connect = 0, erase = 0, program = 0, crc = 0;

    explicit SilenceLimits(const CliOptions &options)
    {
        const auto limit = [](const CommandTiming &t) { return qint64(t.tries) * t.delayMs + SILENCE_MARGIN_MS; };
        connect = limit(options.connect);
        erase = limit(options.erase);
        program = limit(options.program);
        crc = limit(options.crc);
    }

    qint64 Of(FleetBoard::Stage stage) const
    {
        switch (stage) {
        case FleetBoard::Stage::Erasing: return erase;
        case FleetBoard::Stage::Programming: return program;
        case FleetBoard::Stage::Verifying:
        case FleetBoard::Stage::Comparing: return crc;
        default: return connect;
        }
    }
};

class Fleet
{
public:
    // `snapshot` is the file's bytes as validated, with their SHA-256: what every child
    // gets on its standard input and checks.
    Fleet(const QStringList &arguments, const CliOptions &options, QByteArray snapshot, const std::string &sha256,
          FleetReporter &reporter, RecordFiles &records, const FirmwareIdentity &firmware)
        : childArguments_(ChildArguments(arguments, ValueOptions()))
        , snapshot_(std::move(snapshot))
        , sha256_(QString::fromStdString(sha256))
        , options_(options)
        , reporter_(reporter)
        , records_(records)
        , firmware_(firmware)
        , limits_(options)
        , children_(std::size_t(options.boards.size()))
    {
        for (const BoardAddress &address : options.boards) {
            FleetBoard board;
            board.address = address;
            boards_ << board;
        }
        jobs_ = options.jobs > 0 ? options.jobs : std::min(int(boards_.size()), MAX_JOBS);
    }

    int Run();

private:
    struct Child
    {
        std::unique_ptr<ChildProcess> process;
        QByteArray pending; // output not yet ended by a line break
        QByteArray errorTail;
        qint64 lastEventMs = 0;
        bool stopped = false; // by the fleet's stop
        QString killReason;   // by the watch: hung
        bool running = false;
    };

    qint64 Now() const { return clock_.elapsed(); }
    void StartNext();
    void Start(int i);
    void Read(int i);
    void Line(int i, const QByteArray &line);
    void Finished(int i, int exitCode, QProcess::ExitStatus how);
    void FailedToStart(int i);
    void Watch();
    void Stop(int signal);
    void End(int i, const QString &result, int status, const QString &reason);
    void Record(int i);
    void QuitWhenDone();

    const QStringList childArguments_;
    const QByteArray snapshot_;
    const QString sha256_;
    const CliOptions &options_;
    FleetReporter &reporter_;
    RecordFiles &records_;
    const FirmwareIdentity firmware_;
    const SilenceLimits limits_;
    QList<FleetBoard> boards_;
    std::vector<Child> children_;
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
                End(next_++, "failed", Code(ExitStatus::RecordLost), NOT_RECORDED);
            break;
        }
        Start(next_++);
    }
    QuitWhenDone();
}

void Fleet::Start(int i)
{
    Child &c = children_[std::size_t(i)];
    FleetBoard &b = boards_[i];
    c.process = std::make_unique<ChildProcess>();
    ChildProcess *p = c.process.get();
    p->setProgram(QCoreApplication::applicationFilePath());
    // The fleet's options first: after a "--" in the user's arguments they would be files.
    p->setArguments(QStringList{"--json", "--quiet", "--ip", b.address.ip, "--port", QString::number(b.address.port),
                                "--sha256", sha256_}
                    + childArguments_);
    QObject::connect(p, &QProcess::readyReadStandardOutput, [this, i] { Read(i); });
    QObject::connect(p, &QProcess::readyReadStandardError, [this, i] {
        Child &child = children_[std::size_t(i)];
        child.errorTail = (child.errorTail + child.process->readAllStandardError()).right(ERROR_TAIL);
    });
    QObject::connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     [this, i](int code, QProcess::ExitStatus how) { Finished(i, code, how); });
    QObject::connect(p, &QProcess::errorOccurred, [this, i](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            FailedToStart(i);
    });
    b.startedMs = c.lastEventMs = Now();
    b.started = true;
    b.stage = FleetBoard::Stage::Connecting;
    b.attempts = 1;
    c.running = true;
    ++running_;
    p->start();
    // The file as it was validated, whatever has become of it on disk since: the child
    // reads it whole from its standard input and refuses it unless its digest is this one.
    p->write(snapshot_);
    p->closeWriteChannel();
}

void Fleet::Read(int i)
{
    Child &c = children_[std::size_t(i)];
    c.pending += c.process->readAllStandardOutput();
    int from = 0;
    for (int end; (end = c.pending.indexOf('\n', from)) >= 0; from = end + 1)
        Line(i, c.pending.mid(from, end - from));
    c.pending.remove(0, from);
    if (c.pending.size() > MAX_LINE) // no event is that long: not the child's JSON
        c.pending.clear();
}

void Fleet::Line(int i, const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return;
    Child &c = children_[std::size_t(i)];
    FleetBoard &b = boards_[i];
    c.lastEventMs = Now();
    const double before = b.percent;
    const QJsonObject event = doc.object();
    const bool ended = b.Apply(event, Now(), options_.compare || options_.skipCurrent);
    if (ended && c.stopped && b.result == "interrupted") {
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
        records_.Write(FleetRecordOf(boards_[i], firmware_));
}

void Fleet::Finished(int i, int exitCode, QProcess::ExitStatus how)
{
    Child &c = children_[std::size_t(i)];
    if (!c.running)
        return;
    Read(i);
    if (!c.pending.isEmpty())
        Line(i, c.pending);
    c.pending.clear();
    c.running = false;
    --running_;
    if (boards_[i].stage != FleetBoard::Stage::Done) {
        ChildExit exit;
        exit.lastError = QString::fromLocal8Bit(c.errorTail).trimmed().section('\n', -1);
        exit.fleetStop = c.stopped ? signal_ : 0;
        exit.killReason = c.killReason;
        // A crashed process's exit code is the signal that ended it.
        if (how == QProcess::CrashExit)
            exit.signal = exitCode;
        else
            exit.exitCode = exitCode;
        EndWithoutResult(boards_[i], exit, Now());
        reporter_.Ended(boards_[i]);
    }
    StartNext();
}

void Fleet::FailedToStart(int i)
{
    Child &c = children_[std::size_t(i)];
    if (!c.running)
        return;
    c.running = false;
    --running_;
    End(i, "failed", Code(ExitStatus::NoBoard), "cannot start ostrelin-cli: " + c.process->errorString());
    StartNext();
}

void Fleet::Watch()
{
    const qint64 now = Now();
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Child &c = children_[i];
        const FleetBoard &b = boards_[int(i)];
        if (!c.running || !c.killReason.isEmpty())
            continue;
        const qint64 silent = now - c.lastEventMs;
        const bool done = b.stage == FleetBoard::Stage::Done;
        if (silent <= (done ? EXIT_LIMIT_MS : limits_.Of(b.stage)))
            continue;
        c.killReason = QString("ostrelin-cli sent nothing for %1 s: stopped").arg(silent / 1000);
        c.process->kill();
    }
}

void Fleet::Stop(int signal)
{
    if (signal_) { // a signal well after the first: no more waiting
        for (Child &c : children_)
            if (c.running)
                c.process->kill();
        return;
    }
    signal_ = signal;
    for (int i = 0; i < boards_.size(); ++i) {
        if (i >= next_)
            End(i, "interrupted", 128 + signal, "not started: its flash is untouched");
    }
    next_ = boards_.size();
    for (Child &c : children_) {
        if (c.running) {
            c.stopped = true;
            c.process->terminate();
        }
    }
    QTimer::singleShot(STOP_LIMIT_MS, &loop_, [this] {
        for (Child &c : children_)
            if (c.running)
                c.process->kill();
    });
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

int RunFleet(const QStringList &arguments, const CliOptions &options, bool live, Reporter &refusal,
             RecordFiles &records)
{
    CHexManager hex;
    FirmwareFigures figures;
    RunResult refused;
    FirmwareSource source;
    if (!ReadFirmware(LocalPath(options), options.sha256, true, source, refused.detail)
        || !ScanFirmware(hex, std::move(source), figures, refused.detail)) {
        refused.outcome = Outcome::FileRefused;
        refusal.Finished(refused);
        return Code(StatusOf(refused));
    }
    FleetReporter reporter(options.json, options.quiet, live, options.compare);
    const FileBytes &loaded = hex.LoadedBytes();
    const FirmwareIdentity firmware{options.file, loaded.Size, QString::fromStdString(figures.sha256), figures.crc};
    // The manager holds the bytes for as long as the fleet runs.
    Fleet fleet(arguments, options, QByteArray::fromRawData(loaded.Data.get(), int(loaded.Size)), figures.sha256,
                reporter, records, firmware);
    return fleet.Run();
}
