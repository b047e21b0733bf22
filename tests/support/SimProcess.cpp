/*
 * Runs the board simulator as a child process. start() adds default log and dump paths inside a
 * fresh temporary directory, then reads one "listening on" line per expected board to learn the
 * addresses and ports. The transcript, count and dump calls read the per-board files afterwards;
 * when --ip names a range, range_ makes those paths carry the board address. ParseTranscript()
 * turns the log's KEY=VALUE lines into entries.
 */
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

#ifndef OSTRELIN_PEER_BIN_DIR
#error "OSTRELIN_PEER_BIN_DIR must name the directory of the simulator the tests talk to"
#endif

namespace {

// This matches both the "--name VALUE" form and the "--name=VALUE" form.
bool HasOption(const QStringList &arguments, const QString &name)
{
    for (const QString &a : arguments) {
        if (a == name || a.startsWith(name + "="))
            return true;
    }
    return false;
}

// A bare option as the last argument has no value, so the result is empty while HasOption() is
// still true.
QString OptionValue(const QStringList &arguments, const QString &name)
{
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == name && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(name + "="))
            return arguments[i].mid(name.size() + 1);
    }
    return QString();
}

// Boards the simulator serves for an --ip value: the addresses D to E of "A.B.C.D-E",
// else one. A value the simulator refuses ends start() with its error anyway.
int BoardCount(const QString &ip)
{
    const int dash = ip.indexOf('-');
    if (dash < 0)
        return 1;
    bool firstOk = false;
    bool lastOk = false;
    const int first = ip.left(dash).section('.', -1).toInt(&firstOk);
    const int last = ip.mid(dash + 1).toInt(&lastOk);
    return firstOk && lastOk && last >= first ? last - first + 1 : 1;
}

// The simulator's name for a board's own file: the address before the extension.
QString BoardFile(const QString &path, const QString &address)
{
    const int slash = path.lastIndexOf('/');
    const int dot = path.lastIndexOf('.');
    const int at = dot > slash + 1 ? dot : path.size();
    return path.left(at) + '-' + address + path.mid(at);
}

} // namespace

QList<TranscriptEntry> ParseTranscript(const QByteArray &text)
{
    QList<TranscriptEntry> entries;
    // Everything after the last line break is a line still being written and is skipped; text with
    // no line break yields no entries.
    const int end = text.lastIndexOf('\n');
    if (end < 0)
        return entries;
    for (const QByteArray &line : text.left(end).split('\n')) {
        TranscriptEntry entry;
        for (const QByteArray &field : line.split(' ')) {
            const int eq = field.indexOf('=');
            if (eq > 0)
                entry.fields.insert(QString::fromLatin1(field.left(eq)), QString::fromLatin1(field.mid(eq + 1)));
        }
        // Fields without "=", or starting with it, are ignored. Missing numeric fields read as -1,
        // and missing text fields read as empty.
        entry.timeMs = entry.fields.value("t", "-1").toLongLong();
        entry.command = entry.fields.value("cmd");
        entry.frameLength = entry.fields.value("len", "-1").toInt();
        entry.records = entry.fields.value("records", "-1").toInt();
        entry.answer = entry.fields.value("answer");
        entries.append(entry);
    }
    return entries;
}

SimProcess::SimProcess(const QStringList &arguments, const QString &program)
    : arguments_(arguments)
    , program_(program)
{}

SimProcess::~SimProcess()
{
    if (!isRunning())
        return;
    // The process gets SIGTERM first and up to 5 s to exit, then SIGKILL and another 5 s.
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

QString SimProcess::program()
{
    return QStringLiteral(OSTRELIN_PEER_BIN_DIR "/ostrelin-board-sim");
}

bool SimProcess::start(int timeoutMs)
{
    error_.clear();
    // Each call replaces the directory; the previous one is dropped together with its default log
    // and dump.
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error_ = "cannot create a temporary directory";
        return false;
    }
    QStringList args = arguments_;
    // A path the caller gave is kept; otherwise the default is both recorded and appended to the
    // arguments, so the paths always agree with what the simulator was told.
    logPath_ = OptionValue(args, "--log");
    if (!HasOption(args, "--log")) {
        logPath_ = dir_->filePath("sim.log");
        args << "--log" << logPath_;
    }
    dumpPath_ = OptionValue(args, "--dump");
    if (!HasOption(args, "--dump")) {
        dumpPath_ = dir_->filePath("sim-dump.hex");
        args << "--dump" << dumpPath_;
    }
    if (!HasOption(args, "--idle-exit"))
        args << "--idle-exit"
             << "30";

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(program_, args);
    if (!process_->waitForStarted(timeoutMs)) {
        error_ = QString("cannot start %1: %2").arg(program_, process_->errorString());
        return false;
    }

    const QString ip = OptionValue(args, "--ip");
    // A range means one log and one dump per board, which logPath() and dumpPath() use.
    range_ = ip.contains('-');
    const int expected = BoardCount(ip);
    addresses_.clear();
    ports_.clear();
    QDeadlineTimer deadline(timeoutMs);
    while (addresses_.size() < expected) {
        while (!process_->canReadLine()) {
            if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) {
                error_ = QString("no listening line (%1): %2")
                             .arg(process_->state() == QProcess::NotRunning
                                      ? QString("exit code %1").arg(process_->exitCode())
                                      : QString("still running"),
                                  QString::fromLocal8Bit(standardError()));
                return false;
            }
            // qMax keeps the wait at 1 ms or more, so an expired deadline (remaining time 0) or an
            // endless one (-1) never turns into a non-timed wait; the loop then checks the
            // deadline itself.
            process_->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        }

        const QByteArray prefix = "listening on ";
        const QByteArray line = process_->readLine().trimmed();
        const QByteArray where = line.mid(prefix.size());
        // The last colon splits off the port, so "[::1]:5000" gives the host "[::1]", with its
        // brackets removed below, and the port 5000.
        const int colon = where.lastIndexOf(':');
        QByteArray host = where.left(colon);
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        bool ok = false;
        const auto port = static_cast<quint16>(where.mid(colon + 1).toUInt(&ok));
        if (!line.startsWith(prefix) || colon < 0 || !ok || host.isEmpty()) {
            error_ = "unexpected line: " + QString::fromLocal8Bit(line);
            return false;
        }
        addresses_ << QString::fromLatin1(host);
        ports_ << port;
    }
    return true;
}

bool SimProcess::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

bool SimProcess::stop(int signal, int timeoutMs)
{
    if (!process_)
        return false;
    if (isRunning()) {
        ::kill(static_cast<pid_t>(process_->processId()), signal);
        if (!process_->waitForFinished(timeoutMs))
            return false;
    }
    return process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
}

bool SimProcess::waitForExit(int timeoutMs)
{
    if (!process_)
        return false;
    if (isRunning() && !process_->waitForFinished(timeoutMs))
        return false;
    return process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
}

qint64 SimProcess::processId() const
{
    return process_ ? process_->processId() : 0;
}

int SimProcess::exitCode() const
{
    return process_ ? process_->exitCode() : -1;
}

QByteArray SimProcess::standardError()
{
    // readAllStandardError() consumes what it returns, so the output is kept in stderr_ and each
    // call returns everything written so far.
    if (process_)
        stderr_ += process_->readAllStandardError();
    return stderr_;
}

QString SimProcess::logPath(int board) const
{
    return range_ ? BoardFile(logPath_, address(board)) : logPath_;
}

QString SimProcess::dumpPath(int board) const
{
    return range_ ? BoardFile(dumpPath_, address(board)) : dumpPath_;
}

QList<TranscriptEntry> SimProcess::transcript(int board) const
{
    QFile file(logPath(board));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ParseTranscript(file.readAll());
}

int SimProcess::count(const QString &answer, const QString &command, int board) const
{
    int n = 0;
    // The log file is read and parsed again on every call, so the count includes lines written
    // since the last call.
    for (const TranscriptEntry &e : transcript(board)) {
        if (e.answer == answer && (command.isEmpty() || e.command == command))
            ++n;
    }
    return n;
}

bool SimProcess::readDump(int board, HexImage &image, QString *error) const
{
    return ReadHexImage(dumpPath(board), image, error);
}
