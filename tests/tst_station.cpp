// ostrelin-cli station: its slot logic, tally and job command line as pure functions,
// then the real program against simulated boards that come and go on loopback (each a
// simulator process the test starts and stops), with its JSON events, its records and
// the boards' transcripts. Slots are TestAddress(N, STATION_SUBNET).
#include "CliProcess.h"
#include "Firmware.h"
#include "SimProcess.h"
#include "SlotState.h"
#include "StationTally.h"
#include "TestNet.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const quint32 FLASH_AT = 0x1D000000;
// The third octet of the station's slots, clear of every other suite's.
const int STATION_SUBNET = 50;

QString Slot(int n)
{
    return TestAddress(n, STATION_SUBNET);
}

QString Board(int n)
{
    return Slot(n) + ":6234";
}

// Short polls and failures that come quickly: a board's whole story in a few seconds.
QStringList FastOptions()
{
    return {"--poll",          "100", "--connect-timeout", "2",   "--program-tries", "3",
            "--program-delay", "100", "--erase-delay",     "500", "--json"};
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The host's requests in a transcript, fences left out.
QStringList Commands(const QList<TranscriptEntry> &entries, int from = 0)
{
    QStringList out;
    for (int i = from; i < entries.size(); ++i) {
        if (entries[i].command != "-")
            out << entries[i].command;
    }
    return out;
}

// A station run as a child of the test, its JSON read while it runs.
class LiveStation
{
public:
    explicit LiveStation(const QStringList &arguments)
    {
        process_.start(CliProgram(), QStringList{"station"} + arguments);
    }
    ~LiveStation()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess &process() { return process_; }
    QList<QJsonObject> events()
    {
        out_ += process_.readAllStandardOutput();
        QString error;
        return JsonLines(out_.left(out_.lastIndexOf('\n') + 1), error);
    }
    // The station's `result` events of `board` so far.
    QList<QJsonObject> results(const QString &board)
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : events()) {
            if (e.value("event") == "result" && e.value("board") == board)
                out << e;
        }
        return out;
    }
    bool anyEvent(const QString &board, const QString &name)
    {
        const QList<QJsonObject> all = events();
        return std::any_of(all.begin(), all.end(),
                           [&](const QJsonObject &e) { return e.value("board") == board && e.value("event") == name; });
    }
    bool finish(int timeoutMs = 60000)
    {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
    }

private:
    QProcess process_;
    QByteArray out_;
};

// A simulated board put into a slot, taken out by its destructor or by leave().
struct BoardInSlot
{
    std::unique_ptr<SimProcess> sim;
    bool arrive(const QStringList &arguments, QString &error)
    {
        sim = std::make_unique<SimProcess>(arguments);
        if (sim->start())
            return true;
        error = sim->errorString();
        return false;
    }
    bool leave() { return sim->stop(); }
};

QList<QJsonObject> ReportLines(const QString &path, QString &error)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : ReadAll(path).split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed(), &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            error = "not a whole record: " + QString::fromUtf8(line);
            return {};
        }
        out << doc.object();
    }
    return out;
}

// The JUnit file read by a real XML parser: its testsuite's counts and each testcase's
// name with the kind of its child element ("failure", "skipped", or "").
struct JUnitFile
{
    int tests = -1, failures = -1, skipped = -1;
    QList<QPair<QString, QString>> cases;
};

bool ReadJUnit(const QString &path, JUnitFile &file, QString &error)
{
    QXmlStreamReader xml(ReadAll(path));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("testsuite")) {
            file.tests = xml.attributes().value("tests").toInt();
            file.failures = xml.attributes().value("failures").toInt();
            file.skipped = xml.attributes().value("skipped").toInt();
        } else if (xml.name() == QLatin1String("testcase")) {
            file.cases << qMakePair(xml.attributes().value("name").toString(), QString());
        } else if ((xml.name() == QLatin1String("failure") || xml.name() == QLatin1String("skipped"))
                   && !file.cases.isEmpty()) {
            file.cases.last().second = xml.name().toString();
        }
    }
    if (xml.hasError()) {
        error = xml.errorString();
        return false;
    }
    return true;
}

// The station's direct children, from the kernel's list.
QList<qint64> ChildrenOf(qint64 pid)
{
    QList<qint64> out;
    QFile file(QString("/proc/%1/task/%1/children").arg(pid));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &p : file.readAll().simplified().split(' '))
            if (!p.isEmpty())
                out << p.toLongLong();
    }
    return out;
}

QString CommandLineOf(qint64 pid)
{
    QFile file(QString("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().replace('\0', ' ').trimmed())
                                          : QString();
}

// Reads what is queued on `socket`; the number of datagrams.
int ReadDatagrams(QUdpSocket &socket)
{
    int n = 0;
    while (socket.hasPendingDatagrams()) {
        socket.receiveDatagram();
        ++n;
    }
    return n;
}

int CountOf(const QList<TranscriptEntry> &entries, const QString &command, int from = 0)
{
    int n = 0;
    for (int i = from; i < entries.size(); ++i)
        n += entries[i].command == command ? 1 : 0;
    return n;
}

int LastIndexOf(const QList<TranscriptEntry> &entries, const QString &command)
{
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (entries[i].command == command)
            return i;
    }
    return -1;
}

} // namespace

class tst_Station : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void slotState_data();
    void slotState();
    void tally_data();
    void tally();
    void comeAndGo();
    void interrupted();
    void killedWhileWriting();
    void nothingSent_data();
    void nothingSent();
    void idleExit();
    void plainLines_data();
    void plainLines();
    void liveLines();

private:
    QString file(const QString &name) const { return dir_->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray sha256_;
};

void tst_Station::initTestCase()
{
    QVERIFY2(QFileInfo(CliProgram()).isExecutable(), qPrintable(CliProgram()));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QString path;
    QString error;
    QVERIFY2(
        MakeFirmware(dir_->path(), "small.hex", FirmwareBytes(4096, 21), FLASH_AT, HexProducer::Objcopy, &path, &error),
        qPrintable(error));
    QVERIFY2(MakeFirmware(dir_->path(), "medium.hex", FirmwareBytes(24 * 1024, 22), FLASH_AT, HexProducer::SrecCat,
                          &path, &error),
             qPrintable(error));
    sha256_ = QCryptographicHash::hash(ReadAll(file("small.hex")), QCryptographicHash::Sha256).toHex();
}

// A slot's life as a string of poll ends ('a' answered, '-' unanswered), job starts ('s')
// and job ends ('e'), and what each of them asked for: S start a job, L the board has
// left, . nothing.
void tst_Station::slotState_data()
{
    QTest::addColumn<QString>("story");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("phase"); // at the end

    QTest::newRow("empty slot stays waiting") << "---"
                                              << "..." << int(SlotState::Phase::Waiting);
    QTest::newRow("a board answers") << "-a"
                                     << ".S" << int(SlotState::Phase::Waiting);
    QTest::newRow("working: polls change nothing") << "asa-a"
                                                   << "S...." << int(SlotState::Phase::Working);
    QTest::newRow("done, the board stays") << "aseaaaaa"
                                           << "S......." << int(SlotState::Phase::Done);
    QTest::newRow("two misses are not a leave") << "ase--a--a"
                                                << "S........" << int(SlotState::Phase::Done);
    QTest::newRow("three misses in a row: left") << "ase---"
                                                 << "S....L" << int(SlotState::Phase::Waiting);
    QTest::newRow("next board after the leave") << "ase---a"
                                                << "S....LS" << int(SlotState::Phase::Waiting);
    QTest::newRow("a miss broken by an answer counts again") << "ase--a---"
                                                             << "S.......L" << int(SlotState::Phase::Waiting);
    QTest::newRow("misses while working do not count") << "as---e--"
                                                       << "S......." << int(SlotState::Phase::Done);
}

void tst_Station::slotState()
{
    QFETCH(QString, story);
    QFETCH(QString, steps);
    QFETCH(int, phase);

    SlotState slot;
    QString seen;
    for (const QChar c : story) {
        if (c == 's') {
            slot.JobStarted();
            seen += '.';
            continue;
        }
        if (c == 'e') {
            slot.JobEnded();
            seen += '.';
            continue;
        }
        switch (slot.PollEnded(c == 'a')) {
        case SlotState::Step::None: seen += '.'; break;
        case SlotState::Step::StartJob: seen += 'S'; break;
        case SlotState::Step::Left: seen += 'L'; break;
        }
    }
    QCOMPARE(seen, steps);
    QCOMPARE(int(slot.phase()), phase);
    QCOMPARE(slot.Polled(), slot.phase() != SlotState::Phase::Working);
}

void tst_Station::tally_data()
{
    QTest::addColumn<QString>("results");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("recordLost");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("header"); // after 3600 s

    QTest::newRow("none handled") << "" << 0 << false << 0
                                  << "0 handled: 0 upgraded, 0 unchanged, 0 failed; 0.0 boards/h";
    QTest::newRow("all good") << "verified,upgraded,jumped,unchanged" << 0 << false << 0
                              << "4 handled: 3 upgraded, 1 unchanged, 0 failed; 4.0 boards/h";
    QTest::newRow("one failed") << "verified,failed" << 0 << false << 6
                                << "2 handled: 1 upgraded, 0 unchanged, 1 failed; 2.0 boards/h";
    QTest::newRow("record lost") << "verified,failed" << 0 << true << 7
                                 << "2 handled: 1 upgraded, 0 unchanged, 1 failed; 2.0 boards/h";
    QTest::newRow("stopped") << "verified,interrupted" << int(SIGTERM) << true << 143
                             << "2 handled: 1 upgraded, 0 unchanged, 0 failed, 1 interrupted; 2.0 boards/h";
}

void tst_Station::tally()
{
    QFETCH(QString, results);
    QFETCH(int, signal);
    QFETCH(bool, recordLost);
    QFETCH(int, status);
    QFETCH(QString, header);

    StationTally t;
    for (const QString &r : results.split(',', Qt::SkipEmptyParts))
        t.Add(KindOf(r));
    QCOMPARE(t.Status(signal, recordLost), status);
    QCOMPARE(t.Header(3600), header);
    QCOMPARE(t.handled, qint64(t.upgraded + t.unchanged + t.failed + t.interrupted));
    const QJsonObject summary = t.Summary(status, 3600);
    QCOMPARE(summary.value("handled").toInt(), int(t.handled));
    QCOMPARE(summary.value("boardsPerHour").toDouble(), double(t.handled));
    QString error;
    JsonLines(QJsonDocument(summary).toJson(QJsonDocument::Compact) + "\n", error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Three slots where boards come and go: a fresh board is upgraded once however long it
// stays; the next one in its slot already holds the file and is left unchanged (no
// erase); a board that hangs mid-programming in its first session is verified at its
// second attempt; one that always fails is failed after its three. One record and one
// testcase per board.
void tst_Station::comeAndGo()
{
    const QString report = file("come-and-go.jsonl");
    const QString junit = file("come-and-go.xml");
    LiveStation station(QStringList{"--ip", Slot(1), "--ip", Slot(2), "--ip", Slot(3), "--count", "4", "--report",
                                    report, "--junit", junit}
                        + FastOptions() + QStringList{file("small.hex")});
    QVERIFY(station.process().waitForStarted(10000));

    QString error;
    BoardInSlot fresh, hangsOnce, broken;
    QVERIFY2(fresh.arrive({"--ip", Slot(1), "--erase-ms", "0"}, error), qPrintable(error));
    QVERIFY2(hangsOnce.arrive({"--ip", Slot(2), "--erase-ms", "0", "--outage-after", "12"}, error), qPrintable(error));
    QVERIFY2(broken.arrive({"--ip", Slot(3), "--erase-ms", "0", "--lose-writes", "1"}, error), qPrintable(error));

    QTRY_COMPARE_WITH_TIMEOUT(station.results(Board(1)).size(), 1, 30000);
    QCOMPARE(station.results(Board(1)).first().value("result").toString(), QString("verified"));
    // It stays for several polls: they go on, and nothing else reaches it.
    const auto pollsAfterJob = [&] {
        const QList<TranscriptEntry> t = fresh.sim->transcript();
        return CountOf(t, "READ_BOOT_INFO", LastIndexOf(t, "READ_CRC") + 1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(pollsAfterJob() >= 6, 20000);
    QCOMPARE(CountOf(fresh.sim->transcript(), "ERASE_FLASH"), 1);
    QCOMPARE(station.results(Board(1)).size(), 1);
    // While its job had the board, the slot was not polled.
    const QStringList job = Commands(fresh.sim->transcript());
    const int erase = job.indexOf("ERASE_FLASH");
    QCOMPARE(job.mid(erase, job.lastIndexOf("READ_CRC") - erase).count("READ_BOOT_INFO"), 0);
    QVERIFY(fresh.leave());
    // The slot counts it gone after 3 polls in a row without an answer: four reach an
    // empty slot (the fourth tells the third went unanswered).
    QUdpSocket empty;
    QVERIFY2(empty.bind(QHostAddress(Slot(1)), 6234), qPrintable(empty.errorString()));
    int polls = 0;
    QTRY_VERIFY_WITH_TIMEOUT((polls += ReadDatagrams(empty)) >= 4, 10000);
    empty.close();

    // The next board in that slot holds the file already.
    BoardInSlot current;
    QVERIFY2(current.arrive({"--ip", Slot(1), "--erase-ms", "0", "--image", file("small.hex")}, error),
             qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(station.results(Board(1)).size(), 2, 30000);

    QVERIFY(station.finish(60000));
    QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process().exitCode(), 6);

    const QList<QJsonObject> a = station.results(Board(1));
    QCOMPARE(a.last().value("result").toString(), QString("unchanged"));
    QCOMPARE(a.last().value("status").toInt(-1), 0);
    QCOMPARE(CountOf(current.sim->transcript(), "ERASE_FLASH"), 0);
    QCOMPARE(CountOf(current.sim->transcript(), "PROGRAM_FLASH"), 0);

    const QList<QJsonObject> b = station.results(Board(2));
    QCOMPARE(b.size(), 1);
    QCOMPARE(b.first().value("result").toString(), QString("verified"));
    QCOMPARE(b.first().value("attempts").toInt(), 2);
    QVERIFY(hangsOnce.sim->count("silent") > 0);

    const QList<QJsonObject> c = station.results(Board(3));
    QCOMPARE(c.size(), 1);
    QCOMPARE(c.first().value("result").toString(), QString("failed"));
    QCOMPARE(c.first().value("attempts").toInt(), 3);
    QCOMPARE(c.first().value("status").toInt(), 5);
    QCOMPARE(CountOf(broken.sim->transcript(), "ERASE_FLASH"), 3);

    const QList<QJsonObject> all = station.events();
    QVERIFY(!all.isEmpty());
    const QJsonObject summary = all.last();
    QCOMPARE(summary.value("event").toString(), QString("summary"));
    QCOMPARE(summary.value("handled").toInt(), 4);
    QCOMPARE(summary.value("upgraded").toInt(), 2);
    QCOMPARE(summary.value("unchanged").toInt(), 1);
    QCOMPARE(summary.value("failed").toInt(), 1);
    QCOMPARE(summary.value("status").toInt(), 6);

    // One record per board, each whole, for the bytes that were validated.
    const QList<QJsonObject> records = ReportLines(report, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(records.size(), 4);
    QMap<QString, int> results;
    for (const QJsonObject &r : records) {
        QCOMPARE(r.value("sha256").toString(), QString::fromLatin1(sha256_));
        results[r.value("board").toString() + " " + r.value("result").toString()] = r.value("attempts").toInt();
    }
    const QMap<QString, int> expected{{Board(1) + " verified", 1},
                                      {Board(1) + " unchanged", 1},
                                      {Board(2) + " verified", 2},
                                      {Board(3) + " failed", 3}};
    QCOMPARE(results, expected);

    JUnitFile xml;
    QVERIFY2(ReadJUnit(junit, xml, error), qPrintable(error));
    QCOMPARE(xml.tests, 4);
    QCOMPARE(xml.failures, 1);
    QCOMPARE(xml.skipped, 1);
    QCOMPARE(xml.cases.size(), 4);
    QCOMPARE(xml.cases.count(qMakePair(Board(3), QString("failure"))), 1);
    QCOMPARE(xml.cases.count(qMakePair(Board(1), QString("skipped"))), 1);
}

// SIGTERM while a job programs its board: the job is stopped as a fleet stops it, the
// board recorded interrupted, the station's status 143; nothing reaches the board after.
// The job is the board's own flash, given the station's options as it read them.
void tst_Station::interrupted()
{
    QString error;
    BoardInSlot slow;
    QVERIFY2(slow.arrive({"--ip", Slot(11), "--erase-ms", "0", "--delay-ms", "30"}, error), qPrintable(error));
    const QString report = file("interrupted.jsonl");
    LiveStation station(QStringList{"--ip", Slot(11), "--ip", Slot(12), "--report", report, "--force", "--attempts",
                                    "2", "--erase-tries", "4", "--crc-slices", "3"}
                        + FastOptions() + QStringList{file("medium.hex")});
    QVERIFY(station.process().waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(station.anyEvent(Board(11), "progress"), 30000);

    const QList<qint64> children = ChildrenOf(station.process().processId());
    QCOMPARE(children.size(), 1);
    const QString job = CommandLineOf(children.first());
    const QString sha256 = QCryptographicHash::hash(ReadAll(file("medium.hex")), QCryptographicHash::Sha256).toHex();
    QVERIFY2(job.contains(" flash --json --quiet --ip " + Slot(11) + " --port 6234 --attempts 2 "), qPrintable(job));
    for (const QString &part : {QString("--connect-timeout 2.0 "), QString("--erase-tries 4 "),
                                QString("--program-delay 100 "), QString("--crc-slices 3 "), "--sha256 " + sha256 + " "})
        QVERIFY2(job.contains(part), qPrintable(part + " not in " + job));
    QVERIFY2(!job.contains("--skip-current"), qPrintable(job)); // --force
    QVERIFY2(job.endsWith(" -"), qPrintable(job));

    QCOMPARE(::kill(pid_t(station.process().processId()), SIGTERM), 0);
    QVERIFY(station.finish(30000));
    QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process().exitCode(), 143);

    const QList<QJsonObject> results = station.results(Board(11));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value("result").toString(), QString("interrupted"));
    QCOMPARE(results.first().value("status").toInt(), 143);
    QVERIFY(station.results(Board(12)).isEmpty());
    const QList<QJsonObject> records = ReportLines(report, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value("result").toString(), QString("interrupted"));
    QCOMPARE(records.first().value("status").toInt(), 143);

    // Silent from then on: nothing between two fences a second apart.
    QVERIFY2(Fence(*slow.sim, error), qPrintable(error));
    const int mark = slow.sim->transcript().size();
    QTest::qWait(1000);
    QVERIFY2(Fence(*slow.sim, error), qPrintable(error));
    QCOMPARE(Commands(slow.sim->transcript(), mark), QStringList());
}

// SIGKILL while the station writes results: every line of its report is a whole record.
void tst_Station::killedWhileWriting()
{
    QString error;
    BoardInSlot line;
    QVERIFY2(line.arrive({"--ip", Slot(21) + "-28", "--erase-ms", "0"}, error), qPrintable(error));
    const QString report = file("killed.jsonl");
    LiveStation station(QStringList{"--ip", Slot(21) + "-28", "--report", report} + FastOptions()
                        + QStringList{file("small.hex")});
    QVERIFY(station.process().waitForStarted(10000));
    // Killed between the first record and the last: others are being written around it.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(report).count('\n') >= 2, 30000);
    QCOMPARE(::kill(pid_t(station.process().processId()), SIGKILL), 0);
    QVERIFY(station.finish(10000));
    QCOMPARE(station.process().exitStatus(), QProcess::CrashExit);

    const QList<QJsonObject> records = ReportLines(report, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(records.size() >= 2 && records.size() <= 8);
    for (const QJsonObject &r : records)
        QCOMPARE(r.value("result").toString(), QString("verified"));
}

// A refused file, a wrong digest or a usage error: the slots are never asked.
void tst_Station::nothingSent_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::newRow("wrong digest") << QStringList{"--sha256", QString(64, '0')} << "small.hex" << 2 << "SHA-256";
    QTest::newRow("missing file") << QStringList{} << "missing.hex" << 2 << "missing.hex";
    QTest::newRow("poll too short") << QStringList{"--poll", "49"} << "small.hex" << 1 << "--poll 49";
    QTest::newRow("poll too long") << QStringList{"--poll", "60001"} << "small.hex" << 1 << "--poll 60001";
    QTest::newRow("poll not a number") << QStringList{"--poll", "+100"} << "small.hex" << 1 << "--poll +100";
    QTest::newRow("count 0") << QStringList{"--count", "0"} << "small.hex" << 1 << "--count 0";
    QTest::newRow("count too many") << QStringList{"--count", "1000001"} << "small.hex" << 1 << "--count 1000001";
    QTest::newRow("attempts 11") << QStringList{"--attempts", "11"} << "small.hex" << 1 << "--attempts 11";
    QTest::newRow("idle-exit 0") << QStringList{"--idle-exit", "0"} << "small.hex" << 1 << "--idle-exit 0";
    QTest::newRow("report not writable") << QStringList{"--report", "DIR"} << "small.hex" << 7 << "--report";
    QTest::newRow("a fleet's option") << QStringList{"--jobs", "2"} << "small.hex" << 1 << "station takes no --jobs";
    QTest::newRow("compare's") << QStringList{"--compare"} << "small.hex" << 1 << "station takes no --compare";
}

void tst_Station::nothingSent()
{
    QFETCH(QStringList, options);
    QFETCH(QString, hex);
    QFETCH(int, status);
    QFETCH(QString, error);

    BoardInSlot board;
    QString why;
    QVERIFY2(board.arrive({"--ip", Slot(31)}, why), qPrintable(why));
    CliResult run;
    options.replaceInStrings(QRegularExpression("^DIR$"), dir_->path()); // a directory: no report file
    QVERIFY2(RunCli(QStringList{"station", "--ip", Slot(31), "--poll", "50", "--idle-exit", "1"} + options
                        + QStringList{file(hex)},
                    run, why),
             qPrintable(why));
    QCOMPARE(run.exitCode, status);
    QVERIFY2(QString::fromUtf8(run.err).contains(error), run.err.constData());
    // Whatever it sent would be in the transcript before the fence.
    QVERIFY2(Fence(*board.sim, why), qPrintable(why));
    QCOMPARE(Commands(board.sim->transcript()), QStringList());
}

// No board and --idle-exit: the station ends by itself, nothing handled, status 0.
void tst_Station::idleExit()
{
    CliResult run;
    QString error;
    QVERIFY2(RunCli(QStringList{"station", "--ip", Slot(41), "--ip", Slot(42), "--idle-exit", "1", "--poll", "50",
                                "--json", file("small.hex")},
                    run, error),
             qPrintable(error));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.ms >= 1000, qPrintable(QString::number(run.ms)));
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("event").toString(), QString("summary"));
    QCOMPARE(events.first().value("handled").toInt(-1), 0);
}

// Not on a terminal and without --json: one line per board result, then the tally; with
// --quiet the failed boards' lines only. Two boards, one that verifies and one whose
// writes are lost (failed after its one attempt).
void tst_Station::plainLines_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::newRow("every result") << false;
    QTest::newRow("quiet") << true;
}

void tst_Station::plainLines()
{
    QFETCH(bool, quiet);

    QString error;
    BoardInSlot good, bad;
    QVERIFY2(good.arrive({"--ip", Slot(45), "--erase-ms", "0"}, error), qPrintable(error));
    QVERIFY2(bad.arrive({"--ip", Slot(46), "--erase-ms", "0", "--lose-writes", "1"}, error), qPrintable(error));
    CliResult run;
    QVERIFY2(RunCli(QStringList{"station", "--ip", Slot(45), "--ip", Slot(46), "--poll", "100", "--count", "2",
                                "--attempts", "1"}
                        + (quiet ? QStringList{"--quiet"} : QStringList{}) + QStringList{file("small.hex")},
                    run, error),
             qPrintable(error));
    QCOMPARE(run.exitCode, 6);
    QStringList lines = Lines(run.out);
    QCOMPARE(lines.size(), quiet ? 2 : 3);
    const QString closing = lines.takeLast();
    QVERIFY2(closing.startsWith("2 boards handled in "), qPrintable(closing));
    QVERIFY2(closing.contains(": 1 upgraded, 0 unchanged, 1 failed"), qPrintable(closing));
    const QStringList failed = lines.filter(Board(46) + " failed (status 5, 1 attempt, ");
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().contains("): verification failed: "), qPrintable(failed.first()));
    QCOMPARE(lines.filter(Board(45) + " verified (status 0, 1 attempt, ").size(), quiet ? 0 : 1);
    QCOMPARE(CountOf(good.sim->transcript(), "ERASE_FLASH"), 1);
}

// Standard error on a terminal: the tally's head line and one live line per slot,
// redrawn in place, the done slot's saying to remove the board; the result's line
// still goes to standard output.
void tst_Station::liveLines()
{
    const int leader = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(leader >= 0);
    auto closeLeader = qScopeGuard([leader] { ::close(leader); });
    QVERIFY(::grantpt(leader) == 0 && ::unlockpt(leader) == 0);
    const QString name = QString::fromLocal8Bit(::ptsname(leader));
    const winsize size{30, 100, 0, 0};
    QCOMPARE(::ioctl(leader, TIOCSWINSZ, &size), 0);
    QByteArray screen;
    const auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(leader, buffer, sizeof buffer)) > 0;)
            screen.append(buffer, int(n));
        return screen;
    };

    QString error;
    BoardInSlot board;
    QVERIFY2(board.arrive({"--ip", Slot(47), "--erase-ms", "0", "--delay-ms", "10"}, error), qPrintable(error));
    QProcess station;
    station.setStandardErrorFile(name);
    station.start(CliProgram(), QStringList{"station", "--ip", Slot(47), "--ip", Slot(48), "--poll", "100", "--count",
                                            "1", file("medium.hex")});
    QVERIFY(station.waitForStarted(10000));
    auto stop = qScopeGuard([&station] {
        station.kill();
        station.waitForFinished(5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(drain().contains("remove the board"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(station.state() == QProcess::NotRunning, 30000);
    drain();
    QCOMPARE(station.exitCode(), 0);
    QVERIFY2(screen.contains("1 handled: 1 upgraded, 0 unchanged, 0 failed; "), screen.constData());
    const QString text = QString::fromUtf8(screen);
    const auto shown = [&](const QString &line) {
        return QRegularExpression("\\r\\033\\[K" + QRegularExpression::escape(Board(47)).replace("47", "4[78]") + line)
            .match(text)
            .hasMatch();
    };
    QVERIFY2(shown(" +waiting\\r?\\n"), qPrintable(text)); // the terminal ends a line with CR LF
    QVERIFY2(shown(" +programming +\\d+%"), qPrintable(text));
    QVERIFY2(shown(" +verified +remove the board  "), qPrintable(text));
    // Redrawn in place: back up over the head and the two slots' lines.
    QVERIFY2(text.contains("\033[3A"), qPrintable(text));
    const QStringList lines = Lines(station.readAllStandardOutput());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(Board(47) + " verified (status 0, 1 attempt, "), qPrintable(lines[0]));
}

QTEST_GUILESS_MAIN(tst_Station)
#include "tst_station.moc"
