/*
 * Runs one board's ostrelin-cli as a child process and turns its output into events for the fleet.
 * Start launches it with the validated file on standard input. Read splits standard output into
 * lines and hands each JSON object to the event handler, and Finished reports the exit once.
 * Standard error is kept only as a tail for its last line. Stop, Kill and KillIfSilent end the
 * child, with per-stage silence limits derived from the command timings.
 */
#include "BoardJob.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Added to a stage's full retry time, so a child is judged silent only well after its own tries
// would have run out.
constexpr qint64 SILENCE_MARGIN_MS = 15000;
constexpr int MAX_LINE = 64 * 1024;
constexpr int ERROR_TAIL = 4096;

class ChildProcess : public QProcess
{
protected:
    // Runs in the child before the program starts. Its own process group keeps a terminal's
    // group-wide signals from reaching it directly, and PR_SET_PDEATHSIG sends it SIGTERM when the
    // parent dies.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
};

} // namespace

SilenceLimits::SilenceLimits(const CommandTiming &connectTiming, const CommandTiming &eraseTiming,
                             const CommandTiming &programTiming, const CommandTiming &crcTiming)
{
    // Each limit is tries times delay plus the margin: 5 tries of 2000 ms give 10000 + 15000 =
    // 25000 ms.
    const auto limit = [](const CommandTiming &t) { return qint64(t.tries) * t.delayMs + SILENCE_MARGIN_MS; };
    connect = limit(connectTiming);
    erase = limit(eraseTiming);
    program = limit(programTiming);
    crc = limit(crcTiming);
}

qint64 SilenceLimits::Of(FleetBoard::Stage stage) const
{
    switch (stage) {
    case FleetBoard::Stage::Erasing: return erase;
    case FleetBoard::Stage::Programming: return program;
    case FleetBoard::Stage::Verifying:
    case FleetBoard::Stage::Comparing: return crc;
    default: return connect;
    }
}

BoardJob::BoardJob(const QElapsedTimer &clock, Handlers handlers)
    : clock_(clock)
    , handlers_(std::move(handlers))
{}

BoardJob::~BoardJob() = default;

void BoardJob::Start(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    if (process_) { // the last one's: it may be the one whose signal is being handled now
        // Disconnecting stops the old process's signals from reaching this job's lambdas, which
        // now read the new process_. deleteLater frees the old process once control is back in the
        // event loop.
        process_->disconnect();
        process_.release()->deleteLater();
    }
    process_ = std::make_unique<ChildProcess>();
    QProcess *p = process_.get();
    p->setProgram(program);
    p->setArguments(arguments);
    QObject::connect(p, &QProcess::readyReadStandardOutput, [this] { Read(); });
    QObject::connect(p, &QProcess::readyReadStandardError,
                     [this] { errorTail_ = (errorTail_ + process_->readAllStandardError()).right(ERROR_TAIL); });
    QObject::connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     [this](int code, QProcess::ExitStatus how) { Finished(code, how == QProcess::CrashExit); });
    QObject::connect(p, &QProcess::errorOccurred, [this](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart || !running_)
            return;
        running_ = false;
        handlers_.failedToStart("cannot start ostrelin-cli: " + process_->errorString());
    });
    lastEventMs_ = clock_.elapsed();
    stoppedFor_ = 0;
    killReason_.clear();
    pending_.clear();
    errorTail_.clear();
    running_ = true;
    p->start();
    // The file as it was validated, whatever has become of it on disk since: the child
    // reads it whole from its standard input and refuses it unless its digest is the one
    // it was given.
    p->write(input);
    // Closing the write channel gives the child end-of-file after the input, so it can tell the
    // file is whole.
    p->closeWriteChannel();
}

void BoardJob::Read()
{
    pending_ += process_->readAllStandardOutput();
    int from = 0;
    for (int end; (end = pending_.indexOf('\n', from)) >= 0; from = end + 1)
        Line(pending_.mid(from, end - from));
    pending_.remove(0, from);
    if (pending_.size() > MAX_LINE) // no event is that long: not the child's JSON
        pending_.clear();
}

void BoardJob::Line(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    // Lines that are not JSON objects are dropped and do not count as activity for the silence
    // check.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return;
    lastEventMs_ = clock_.elapsed();
    handlers_.event(doc.object());
}

void BoardJob::Finished(int exitCode, bool crashed)
{
    if (!running_)
        return;
    Read();
    if (!pending_.isEmpty())
        Line(pending_);
    pending_.clear();
    running_ = false;
    ChildExit exit;
    exit.lastError = QString::fromLocal8Bit(errorTail_).trimmed().section('\n', -1);
    exit.fleetStop = stoppedFor_;
    exit.killReason = killReason_;
    // A crashed process's exit code is the signal that ended it.
    if (crashed)
        exit.signal = exitCode;
    else
        exit.exitCode = exitCode;
    handlers_.exited(exit);
}

void BoardJob::Stop(int signal)
{
    if (!running_)
        return;
    stoppedFor_ = signal;
    process_->terminate();
}

void BoardJob::Kill()
{
    if (running_)
        process_->kill();
}

bool BoardJob::KillIfSilent(qint64 limitMs)
{
    // Kills at most once per start, because a set killReason_ makes later checks return false. The
    // reason counts whole seconds, so 26500 ms of silence reads 26 s.
    if (!running_ || !killReason_.isEmpty())
        return false;
    const qint64 silent = clock_.elapsed() - lastEventMs_;
    if (silent <= limitMs)
        return false;
    killReason_ = QString("ostrelin-cli sent nothing for %1 s: stopped").arg(silent / 1000);
    process_->kill();
    return true;
}

void StopJobs(BoardJobs &jobs, int signal, bool again, QObject *context)
{
    constexpr int STOP_LIMIT_MS = 5000; // from SIGTERM to SIGKILL
    // A repeated stop kills at once. A first stop sends SIGTERM through terminate and has Kill run
    // 5 s later; Kill passes over jobs that have already ended.
    if (again) {
        for (const auto &job : jobs)
            job->Kill();
        return;
    }
    for (const auto &job : jobs)
        job->Stop(signal);
    QTimer::singleShot(STOP_LIMIT_MS, context, [&jobs] {
        for (const auto &job : jobs)
            job->Kill();
    });
}
