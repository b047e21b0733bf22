/*
 * Runs ostrelin-cli for the tests and reads back what it wrote. RunCli starts it under QProcess
 * and waits in an event loop that either its exit or a guard timer ends; stderr can go to a
 * pseudo-terminal drained every 50 ms. Lines and JsonLines split the output and parse each line as
 * a JSON object checked against the event schema, and EventShape condenses events into a
 * comma-separated sequence. Fence sends a marker datagram to a simulator and polls its transcript
 * until the marker appears.
 */
#include "CliProcess.h"

#include "EventSchema.h"
#include "PseudoTerminal.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#ifndef OSTRELIN_BIN_DIR
#error "OSTRELIN_BIN_DIR must name the directory of the ostrelin-cli under test"
#endif

namespace {

// Fails the running test (each test function and data row once per reason: some read
// the same output again while they wait).
void FailOnce(const QString &reason)
{
    // The set lives for the whole test program; the key holds function and data tag, so the same
    // reason is still reported once in each other row.
    static QSet<QString> reported;
    const QString key = QString("%1/%2/%3").arg(QTest::currentTestFunction(), QTest::currentDataTag(), reason);
    if (reported.contains(key))
        return;
    reported.insert(key);
    QTest::qFail(qPrintable(reason), __FILE__, __LINE__);
}

} // namespace

QString CliProgram()
{
    return QStringLiteral(OSTRELIN_BIN_DIR "/ostrelin-cli");
}

bool RunCli(const QStringList &arguments, CliResult &result, QString &error, const CliOptions &options)
{
    QProcess process;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    // Either signal quits the loop; the state check after exec tells a finished program from an
    // expired guard.
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    PseudoTerminal terminal;
    QTimer drain; // a terminal nobody reads would hold the program's writes
    if (options.terminal) {
        if (!terminal.open(error))
            return false;
        process.setProcessEnvironment(TerminalEnvironment(*options.terminal));
        process.setStandardErrorFile(terminal.name());
        QObject::connect(&drain, &QTimer::timeout, [&terminal] { terminal.Drain(); });
        drain.start(50);
    }
    QElapsedTimer clock;
    clock.start();
    if (!options.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &each : options.environment)
            environment.insert(each.section('=', 0, 0), each.section('=', 1));
        process.setProcessEnvironment(environment);
    }
    process.start(options.program, arguments);
    if (!process.waitForStarted(10000)) {
        error = "cannot start ostrelin-cli: " + process.errorString();
        return false;
    }
    // Closing the write channel lets the program see the end of its input.
    process.write(options.input);
    process.closeWriteChannel();
    guard.start(options.timeoutMs);
    // The program may already have ended; exec would then wait for the guard alone.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        error = "ostrelin-cli did not end within " + QString::number(options.timeoutMs) + " ms";
        return false;
    }
    result.ms = clock.elapsed();
    result.out = process.readAllStandardOutput();
    // With a terminal, stderr went there, so a last Drain collects what is left.
    result.err = options.terminal ? terminal.Drain() : process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit) {
        error = "ostrelin-cli crashed: " + QString::fromLocal8Bit(result.err);
        return false;
    }
    result.exitCode = process.exitCode();
    return true;
}

QStringList Lines(const QByteArray &text)
{
    QStringList lines = QString::fromUtf8(text).split('\n');
    // Only one trailing empty element is removed: "a\nb\n" gives two lines, "a\n\n" gives "a" and
    // "".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QList<QJsonObject> JsonLines(const QByteArray &out, QString &error)
{
    QList<QJsonObject> events;
    const QStringList lines = Lines(out);
    for (const QString &line : lines) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &parseError);
        // One bad line empties the result with an error, while a schema refusal below fails the
        // test but still returns the events.
        if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            error = "not a JSON object: " + line;
            return {};
        }
        events.append(doc.object());
    }
    QString refusal;
    if (!ValidateEvents(lines, refusal))
        FailOnce(refusal);
    return events;
}

QString EventShape(const QList<QJsonObject> &events, const QString &board)
{
    QStringList names;
    for (const QJsonObject &e : events) {
        if (!board.isEmpty() && e.value("board").toString() != board)
            continue;
        const QString name = e.value("event").toString();
        // A board filter applies first, so other boards' events never split a run:
        // started,progress,progress,verified gives "started,progress*,verified".
        if (name == "progress" && !names.isEmpty() && names.last() == "progress*")
            continue;
        names << (name == "progress" ? "progress*" : name);
    }
    return names.join(',');
}

bool Fence(const SimProcess &sim, QString &error)
{
    // Only transcript entries added after this count is taken can count as the fence.
    const int before = sim.transcript().size();
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(sim.address()), 0)) {
        error = "cannot bind the fence socket: " + socket.errorString();
        return false;
    }
    const QByteArray marker = "fence";
    if (socket.writeDatagram(marker, QHostAddress(sim.address()), sim.port()) != marker.size()) {
        error = "cannot send the fence datagram: " + socket.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const QList<TranscriptEntry> entries = sim.transcript();
        for (int i = before; i < entries.size(); ++i) {
            // The fence counts as arrived once any later entry has the command "-".
            if (entries[i].command == "-")
                return true;
        }
        // qWait keeps the event loop running, so the transcript can grow, polling every 20 ms for
        // up to 10 s.
        QTest::qWait(20);
    }
    error = "the fence datagram never reached the transcript of " + sim.address();
    return false;
}
