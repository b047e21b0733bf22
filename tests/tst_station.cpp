// ostrelin-cli station: its slot logic and tally as pure functions,
// then the real program against simulated boards that come and go on loopback (each a
// simulator process the test starts and stops), with its JSON events, its records and
// the boards' transcripts. Slots are TestAddress(N, STATION_SUBNET).
#include "CliProcess.h"
#include "Firmware.h"
#include "NamespacePair.h"
#include "NeighbourTable.h"
#include "SimProcess.h"
#include "SlotState.h"
#include "StationTally.h"
#include "TestNet.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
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
#include <map>
#include <memory>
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
    // `before` the station's own words when it runs through another program (ip netns exec).
    explicit LiveStation(const QStringList &arguments, const QString &program = CliProgram(),
                         const QStringList &before = {})
    {
        process_.start(program, before + QStringList{"station"} + arguments);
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
    bool arrive(const QStringList &arguments, QString &error, const QString &program = SimProcess::program())
    {
        sim = std::make_unique<SimProcess>(arguments, program);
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
    void presenceRule_data();
    void presenceRule();
    void tally_data();
    void tally();
    void comeAndGo();
    void stays();
    void swappedMac();
    void netAdmin_data();
    void netAdmin();
    void twoStations();
    void shiftEnd_data();
    void shiftEnd();
    void countAndJump();
    void idleAfterLongJob();
    void strangerBetweenSlots();
    void recordLostMidRun();
    void secondStop();
    void sixteenSlots();
    void interrupted();
    void killedWhileWriting();
    void nothingSent_data();
    void nothingSent();
    void idleExit();
    void plainLines_data();
    void plainLines();
    void terminalLines_data();
    void terminalLines();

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
    QVERIFY2(
        MakeFirmware(dir_->path(), "tiny.hex", FirmwareBytes(256, 23), FLASH_AT, HexProducer::Objcopy, &path, &error),
        qPrintable(error));
    sha256_ = QCryptographicHash::hash(ReadAll(file("small.hex")), QCryptographicHash::Sha256).toHex();
}

// A slot's life at one --poll as a string of answers heard ('a@MS'), polls due ('c@MS'),
// job starts ('s') and job ends ('e@MS'), and what each of them asked for: S start a
// job, L the board has left, . nothing. A board has gone after 3 polls and 1.5 s of
// silence, however late its answers come.
void tst_Station::slotState_data()
{
    QTest::addColumn<int>("poll");
    QTest::addColumn<QString>("story");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("phase"); // at the end

    const int waiting = int(SlotState::Phase::Waiting), working = int(SlotState::Phase::Working),
              done = int(SlotState::Phase::Done);
    QTest::newRow("empty slot stays waiting") << 500 << "c@0 c@500 c@9000"
                                              << "..." << waiting;
    QTest::newRow("a late answer starts a job") << 100 << "c@0 c@100 a@950"
                                                << "..S" << waiting;
    QTest::newRow("working: answers and polls change nothing") << 100 << "a@0 s a@100 c@9000"
                                                               << "S..." << working;
    QTest::newRow("done, answers 1.4 s apart: stays") << 100 << "a@0 s e@1000 c@2400 a@2400 c@3799 a@3800 c@5199"
                                                      << "S......." << done;
    QTest::newRow("done, silent 1.5 s: left") << 100 << "a@0 s e@0 c@1499 c@1500"
                                              << "S...L" << waiting;
    QTest::newRow("the silence counts from the last answer") << 100 << "a@0 s e@1000 a@2400 c@3899 c@3900"
                                                             << "S....L" << waiting;
    QTest::newRow("slow polls: three intervals, not 1.5 s") << 1000 << "a@0 s e@0 c@2000 c@2999 c@3000"
                                                            << "S....L" << waiting;
    QTest::newRow("next board after the leave") << 100 << "a@0 s e@0 c@1500 a@1600"
                                                << "S..LS" << waiting;
    QTest::newRow("no leave while waiting or working") << 100 << "c@5000 a@5000 s c@9000"
                                                       << ".S.." << working;
}

void tst_Station::slotState()
{
    QFETCH(int, poll);
    QFETCH(QString, story);
    QFETCH(QString, steps);
    QFETCH(int, phase);

    SlotState slot(PresenceRule{poll});
    QString seen;
    for (const QString &token : story.split(' ')) {
        const qint64 ms = token.section('@', 1).toLongLong();
        SlotState::Step step = SlotState::Step::None;
        switch (token.at(0).toLatin1()) {
        case 's': slot.JobStarted(); break;
        case 'e': slot.JobEnded(ms); break;
        case 'a': step = slot.Heard(ms); break;
        case 'c': step = slot.Check(ms); break;
        default: QFAIL(qPrintable("not a step: " + token));
        }
        seen += step == SlotState::Step::StartJob ? 'S' : step == SlotState::Step::Left ? 'L' : '.';
    }
    QCOMPARE(seen, steps);
    QCOMPARE(int(slot.phase()), phase);
    QCOMPARE(slot.Polled(), slot.phase() != SlotState::Phase::Working);
}

// A done slot is asked often enough that a lossy link cannot pass for a board that has
// gone: 30 requests within its silence, never less often than a waiting slot.
void tst_Station::presenceRule_data()
{
    QTest::addColumn<int>("poll");
    QTest::addColumn<qint64>("goneAfter");
    QTest::addColumn<int>("watch");

    QTest::newRow("50 ms") << 50 << qint64(1500) << 50;
    QTest::newRow("500 ms") << 500 << qint64(1500) << 50;
    QTest::newRow("1 s") << 1000 << qint64(3000) << 100;
    QTest::newRow("60 s") << 60000 << qint64(180000) << 6000;
}

void tst_Station::presenceRule()
{
    QFETCH(int, poll);
    QFETCH(qint64, goneAfter);
    QFETCH(int, watch);

    const PresenceRule rule{poll};
    QCOMPARE(rule.GoneAfterMs(), goneAfter);
    QCOMPARE(rule.WatchMs(), watch);
}

// The tally after a run of `seconds`: its status, its head line, its closing line and
// the summary's rate, which counts the boards that ended (not the interrupted ones) and
// is left out of all three for a run under a minute or with no board ended.
void tst_Station::tally_data()
{
    QTest::addColumn<QString>("results");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("recordLost");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<double>("perHour"); // -1: no rate

    QTest::newRow("none handled") << "" << 0 << false << 3600.0 << 0 << "0 handled: 0 upgraded, 0 unchanged, 0 failed"
                                  << "0 boards handled in 3600 s: 0 upgraded, 0 unchanged, 0 failed" << -1.0;
    QTest::newRow("all good") << "verified,upgraded,jumped,unchanged" << 0 << false << 3600.0 << 0
                              << "4 handled: 3 upgraded, 1 unchanged, 0 failed; 4.0 boards/h"
                              << "4 boards handled in 3600 s: 3 upgraded, 1 unchanged, 0 failed (4.0 per hour)" << 4.0;
    QTest::newRow("one failed") << "verified,failed" << 0 << false << 1800.0 << 6
                                << "2 handled: 1 upgraded, 0 unchanged, 1 failed; 4.0 boards/h"
                                << "2 boards handled in 1800 s: 1 upgraded, 0 unchanged, 1 failed (4.0 per hour)"
                                << 4.0;
    QTest::newRow("record lost") << "verified,failed" << 0 << true << 3600.0 << 7
                                 << "2 handled: 1 upgraded, 0 unchanged, 1 failed; 2.0 boards/h"
                                 << "2 boards handled in 3600 s: 1 upgraded, 0 unchanged, 1 failed (2.0 per hour)"
                                 << 2.0;
    QTest::newRow("stopped: the interrupted one is no rate")
        << "verified,interrupted" << int(SIGTERM) << true << 3600.0 << 143
        << "2 handled: 1 upgraded, 0 unchanged, 0 failed, 1 interrupted; 1.0 boards/h"
        << "2 boards handled in 3600 s: 1 upgraded, 0 unchanged, 0 failed, 1 interrupted (1.0 per hour)" << 1.0;
    QTest::newRow("only interrupted: no rate")
        << "interrupted" << int(SIGINT) << false << 3600.0 << 130
        << "1 handled: 0 upgraded, 0 unchanged, 0 failed, 1 interrupted"
        << "1 board handled in 3600 s: 0 upgraded, 0 unchanged, 0 failed, 1 interrupted" << -1.0;
    QTest::newRow("under a minute: no rate")
        << "verified" << 0 << false << 59.9 << 0 << "1 handled: 1 upgraded, 0 unchanged, 0 failed"
        << "1 board handled in 60 s: 1 upgraded, 0 unchanged, 0 failed" << -1.0;
    QTest::newRow("a short run's time in tenths")
        << "verified" << 0 << false << 0.4 << 0 << "1 handled: 1 upgraded, 0 unchanged, 0 failed"
        << "1 board handled in 0.4 s: 1 upgraded, 0 unchanged, 0 failed" << -1.0;
}

void tst_Station::tally()
{
    QFETCH(QString, results);
    QFETCH(int, signal);
    QFETCH(bool, recordLost);
    QFETCH(double, seconds);
    QFETCH(int, status);
    QFETCH(QString, header);
    QFETCH(QString, closing);
    QFETCH(double, perHour);

    StationTally t;
    for (const QString &r : results.split(',', Qt::SkipEmptyParts))
        t.Add(KindOf(r));
    QCOMPARE(t.Status(signal, recordLost), status);
    QCOMPARE(t.Header(seconds), header);
    QCOMPARE(t.Closing(seconds), closing);
    QCOMPARE(t.handled, qint64(t.upgraded + t.unchanged + t.failed + t.interrupted));
    const QJsonObject summary = t.Summary(status, seconds);
    QCOMPARE(summary.value("handled").toInt(), int(t.handled));
    QCOMPARE(summary.contains("boardsPerHour"), perHour >= 0);
    if (perHour >= 0)
        QCOMPARE(summary.value("boardsPerHour").toDouble(), perHour);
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
    // Out for 2 s, a swap's time, polled all the while: the slot counts it gone after
    // 1.5 s of silence.
    QUdpSocket empty;
    QVERIFY2(empty.bind(QHostAddress(Slot(1)), 6234), qPrintable(empty.errorString()));
    QElapsedTimer out;
    out.start();
    int polls = 0;
    QTRY_VERIFY_WITH_TIMEOUT((polls += ReadDatagrams(empty)) > 0 && out.elapsed() >= 2000, 10000);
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

// A board that stays is flashed once however late or lossy its answers (each delay and
// loss at each --poll), and flashed again after it has left for 2 s and come back. Each
// --poll is one station whose slots hold one case each, all at once: every job is
// --force with one attempt and one erase try, so each job erases once and a second
// erase in a stay is a second job.
void tst_Station::stays()
{
    struct Case
    {
        int delayMs;
        QString loss;
    };
    const QList<int> polls{50, 100, 500};
    const QList<Case> cases{{0, "0"},   {0, "0.5"},   {120, "0"}, {120, "0.5"},
                            {350, "0"}, {350, "0.5"}, {900, "0"}, {900, "0.5"}};
    const auto slotOf = [&](int poll, int c) { return 100 + 10 * polls.indexOf(poll) + c + 1; };
    // Long enough for 3 of the slowest polls, twice over.
    constexpr int STAY_MS = 3000;
    constexpr int OUT_MS = 2000;

    std::vector<std::unique_ptr<LiveStation>> stations;
    for (const int poll : polls) {
        QStringList arguments{"--poll",
                              QString::number(poll),
                              "--force",
                              "--attempts",
                              "1",
                              "--erase-tries",
                              "1",
                              "--erase-delay",
                              "3000",
                              "--no-verify",
                              "--program-delay",
                              "1500",
                              "--connect-timeout",
                              "10",
                              "--json"};
        for (int c = 0; c < cases.size(); ++c)
            arguments << "--ip" << Slot(slotOf(poll, c));
        stations.push_back(std::make_unique<LiveStation>(arguments << file("tiny.hex")));
    }
    QString error;
    for (const int stay : {1, 2}) {
        std::map<int, BoardInSlot> boards;
        for (const int poll : polls) {
            for (int c = 0; c < cases.size(); ++c) {
                const int n = slotOf(poll, c);
                QVERIFY2(boards[n].arrive({"--ip", Slot(n), "--erase-ms", "0", "--delay-ms",
                                           QString::number(cases[c].delayMs), "--drop-answers", cases[c].loss},
                                          error),
                         qPrintable(error));
            }
        }
        for (std::size_t i = 0; i < stations.size(); ++i) {
            for (int c = 0; c < cases.size(); ++c)
                QTRY_VERIFY_WITH_TIMEOUT(stations[i]->results(Board(slotOf(polls[int(i)], c))).size() >= stay, 60000);
        }
        QTest::qWait(STAY_MS);
        for (std::size_t i = 0; i < stations.size(); ++i) {
            for (int c = 0; c < cases.size(); ++c) {
                const int n = slotOf(polls[int(i)], c);
                const QString which = QString("stay %1, --poll %2, answers %3 ms late, loss %4")
                                          .arg(stay)
                                          .arg(polls[int(i)])
                                          .arg(cases[c].delayMs)
                                          .arg(cases[c].loss);
                QVERIFY2(stations[i]->results(Board(n)).size() == stay, qPrintable(which));
                QVERIFY2(CountOf(boards[n].sim->transcript(), "ERASE_FLASH") == 1, qPrintable(which));
            }
        }
        for (auto &board : boards)
            QVERIFY(board.second.leave());
        QTest::qWait(OUT_MS);
    }
}

// A fixture's slot keeps its address, so the next board answers there from another MAC,
// and does not announce itself. The station in one network namespace, the boards in
// another: once the first board has gone, its neighbour entry goes too, and the next
// board is flashed within a few polls, its own MAC in its result.
void tst_Station::swappedMac()
{
    if (!CanUnshare({"-n"}))
        QSKIP("this machine refuses network namespaces (not root?): no directly attached slot to swap");
    NamespacePair net("station");
    QString error;
    QVERIFY2(net.Create(error), qPrintable(error));
    const QString address = "169.254.77.2";
    const QString board = address + ":6234";
    const QString otherMac = "02:00:5e:10:77:09";
    LiveStation station(QStringList{"--ip", address, "--poll", "100", "--json", file("small.hex")}, "ip",
                        {"netns", "exec", net.a, CliProgram()});
    QVERIFY(station.process().waitForStarted(10000));
    const QStringList inB{"netns", "exec", net.b, SimProcess::program(), "--ip", address, "--erase-ms", "0"};
    BoardInSlot first;
    QVERIFY2(first.arrive(inB, error, "ip"), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(station.results(board).size(), 1, 30000);
    QCOMPARE(station.results(board).first().value("mac").toString(), QString(NamespacePair::MAC_B));
    QVERIFY(first.leave());

    QVERIFY2(net.SetMacB(otherMac, error), qPrintable(error));
    BoardInSlot next;
    QVERIFY2(next.arrive(inB, error, "ip"), qPrintable(error));
    // Its 1.5 s to count as gone, a few polls and the job; the old entry would keep the
    // slot unreachable for far longer.
    QTRY_COMPARE_WITH_TIMEOUT(station.results(board).size(), 2, 15000);
    const QJsonObject second = station.results(board).last();
    QCOMPARE(second.value("result").toString(), QString("verified"));
    QCOMPARE(second.value("mac").toString(), otherMac);
    QCOMPARE(CountOf(next.sim->transcript(), "ERASE_FLASH"), 1);
}

// A station that may not delete neighbour entries (no CAP_NET_ADMIN: its bounding set
// without it) says so once at the start and goes on; one that may says nothing.
void tst_Station::netAdmin_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("with CAP_NET_ADMIN") << true;
    QTest::newRow("without") << false;
}

void tst_Station::netAdmin()
{
    QFETCH(bool, allowed);
    if (!MayForgetNeighbours())
        QSKIP("this process has no CAP_NET_ADMIN (not root?): nothing to drop");
    QString error;
    CliOptions how;
    QStringList arguments{"station", "--ip", Slot(69), "--idle-exit", "1", "--poll", "50", file("small.hex")};
    if (!allowed) {
        how.program = "setpriv";
        arguments = QStringList{"--bounding-set", "-net_admin", "--", CliProgram()} + arguments;
    }
    CliResult run;
    QVERIFY2(RunCli(arguments, run, error, how), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.err).count("without CAP_NET_ADMIN"), allowed ? 0 : 1);
}

// Two stations on one host, one slot: the second names the slot as held, by the first's
// process, and leaves it alone (nothing sent by it, one erase). The lock goes with its
// holder, also when it is killed: a third station takes the slot.
void tst_Station::twoStations()
{
    QString error;
    BoardInSlot board;
    QVERIFY2(board.arrive({"--ip", Slot(51), "--erase-ms", "0"}, error), qPrintable(error));
    LiveStation first(QStringList{"--ip", Slot(51), "--poll", "100", "--json", file("small.hex")});
    QVERIFY(first.process().waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(first.results(Board(51)).size(), 1, 30000);

    CliResult second;
    QVERIFY2(RunCli({"station", "--ip", Slot(51), "--poll", "100", "--force", "--count", "1", file("small.hex")},
                    second, error),
             qPrintable(error));
    QCOMPARE(second.exitCode, 3);
    const QString said = QString::fromUtf8(second.err);
    QVERIFY2(said.contains(QString("slot %1 is held by another station (process %2, lock ")
                               .arg(Board(51))
                               .arg(first.process().processId())),
             qPrintable(said));
    QVERIFY2(said.contains(QString("/%1-6234.lock)").arg(Slot(51))), qPrintable(said));
    QCOMPARE(CountOf(board.sim->transcript(), "ERASE_FLASH"), 1);

    QCOMPARE(::kill(pid_t(first.process().processId()), SIGKILL), 0);
    QVERIFY(first.finish(10000));
    CliResult third;
    QVERIFY2(RunCli({"station", "--ip", Slot(51), "--poll", "100", "--count", "1", "--json", file("small.hex")}, third,
                    error),
             qPrintable(error));
    QVERIFY2(third.exitCode == 0, third.err.constData());
    const QList<QJsonObject> events = JsonLines(third.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    QCOMPARE(events.last().value("unchanged").toInt(), 1); // the board holds the file since the first
    QCOMPARE(CountOf(board.sim->transcript(), "ERASE_FLASH"), 1);
}

// The end of a shift: a stop while no board is under way ends the station as its count
// would (0 here); with a board under way it is recorded interrupted, 128 + the signal.
void tst_Station::shiftEnd_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("underWay");
    QTest::addColumn<QString>("boardFault");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("status");

    QTest::newRow("SIGTERM, no board under way") << int(SIGTERM) << false << QString() << "verified" << 0;
    QTest::newRow("SIGINT, no board under way") << int(SIGINT) << false << QString() << "verified" << 0;
    // A shift that had a failed board still ends well: its result is in the record.
    QTest::newRow("SIGTERM after a failed board") << int(SIGTERM) << false << "--lose-writes" << "failed" << 0;
    QTest::newRow("SIGINT, a board under way") << int(SIGINT) << true << QString() << "interrupted" << 130;
}

void tst_Station::shiftEnd()
{
    QFETCH(int, signal);
    QFETCH(bool, underWay);
    QFETCH(QString, boardFault);
    QFETCH(QString, result);
    QFETCH(int, status);

    QString error;
    BoardInSlot board;
    QStringList sim{"--ip", Slot(53), "--erase-ms", "0", "--delay-ms", underWay ? "30" : "0"};
    if (!boardFault.isEmpty())
        sim << boardFault << "1";
    QVERIFY2(board.arrive(sim, error), qPrintable(error));
    LiveStation station(QStringList{"--ip", Slot(53), "--ip", Slot(54)} + FastOptions()
                        + QStringList{file(underWay ? "medium.hex" : "small.hex")});
    QVERIFY(station.process().waitForStarted(10000));
    if (underWay)
        QTRY_VERIFY_WITH_TIMEOUT(station.anyEvent(Board(53), "progress"), 30000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(station.results(Board(53)).size(), 1, 30000);
    QCOMPARE(::kill(pid_t(station.process().processId()), signal), 0);
    QVERIFY(station.finish(30000));
    QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process().exitCode(), status);
    const QList<QJsonObject> results = station.results(Board(53));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value("result").toString(), result);
    const QJsonObject summary = station.events().last();
    QCOMPARE(summary.value("event").toString(), QString("summary"));
    QCOMPARE(summary.value("status").toInt(-1), status);
}

// More boards present than --count allows: no job starts that would pass it (one erase,
// one result), and --jump reaches the job (jumped, JMP_TO_APP sent).
void tst_Station::countAndJump()
{
    QString error;
    BoardInSlot a, b;
    // Each erase takes longer than the slots' polls are apart: both answer while a job runs.
    QVERIFY2(a.arrive({"--ip", Slot(57), "--erase-ms", "300"}, error), qPrintable(error));
    QVERIFY2(b.arrive({"--ip", Slot(58), "--erase-ms", "300"}, error), qPrintable(error));
    CliResult run;
    QVERIFY2(RunCli({"station", "--ip", Slot(57), "--ip", Slot(58), "--count", "1", "--jump", "--force", "--poll",
                     "100", "--json", file("small.hex")},
                    run, error),
             qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QList<QJsonObject> results;
    for (const QJsonObject &e : JsonLines(run.out, error))
        if (e.value("event") == "result")
            results << e;
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value("result").toString(), QString("jumped"));
    QCOMPARE(CountOf(a.sim->transcript(), "ERASE_FLASH") + CountOf(b.sim->transcript(), "ERASE_FLASH"), 1);
    SimProcess &flashed = results.first().value("board") == Board(57) ? *a.sim : *b.sim;
    QCOMPARE(CountOf(flashed.transcript(), "JMP_TO_APP"), 1);
}

// The idle clock runs only while no job does: a job longer than --idle-exit, its board
// then in its application (silent), and the station still waits its full idle time.
void tst_Station::idleAfterLongJob()
{
    QString error;
    BoardInSlot board;
    QVERIFY2(board.arrive({"--ip", Slot(59), "--erase-ms", "3000", "--app-after-jump"}, error), qPrintable(error));
    LiveStation station(
        QStringList{"--ip", Slot(59), "--jump", "--idle-exit", "2", "--poll", "100", "--json", file("small.hex")});
    QVERIFY(station.process().waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(station.results(Board(59)).size(), 1, 30000);
    QElapsedTimer sinceResult;
    sinceResult.start();
    QVERIFY(station.finish(30000));
    QCOMPARE(station.process().exitCode(), 0);
    QCOMPARE(station.results(Board(59)).first().value("result").toString(), QString("jumped"));
    // 2 s from the job's end; the test saw the result a little after it.
    QVERIFY2(sinceResult.elapsed() >= 1500, qPrintable(QString::number(sinceResult.elapsed())));
}

// An answer from an address that is no slot's, between two slots in address order: it
// starts no job and is no answer for the idle clock (the station idles out by itself).
void tst_Station::strangerBetweenSlots()
{
    QString error;
    BoardInSlot board; // its own answers lost, a stranger's sent for each request
    QVERIFY2(board.arrive({"--ip", Slot(61), "--drop-answers", "1", "--stranger", Slot(62)}, error), qPrintable(error));
    CliResult run;
    QVERIFY2(RunCli({"station", "--ip", Slot(61), "--ip", Slot(63), "--idle-exit", "2", "--poll", "100", "--json",
                     file("small.hex")},
                    run, error),
             qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("handled").toInt(-1), 0);
    QVERIFY(board.sim->count("dropped-answer", "READ_BOOT_INFO") >= 10); // the stranger answered as often
    QCOMPARE(Commands(board.sim->transcript()).filter(QRegularExpression("^(?!READ_BOOT_INFO$)")), QStringList());
}

// A record that cannot be written (its file system full) is said at once, while another
// board's job still runs.
void tst_Station::recordLostMidRun()
{
    if (!CanUnshare({"-m"}))
        QSKIP("this machine refuses a mount namespace (not root?): no small file system to fill");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString full = dir.filePath("full");
    QVERIFY(QDir().mkdir(full));
    QString error;
    BoardInSlot quick, slow;
    // The slow one first in the polls' order: its job is under way before the other's ends.
    QVERIFY2(slow.arrive({"--ip", Slot(65), "--erase-ms", "4000"}, error), qPrintable(error));
    QVERIFY2(quick.arrive({"--ip", Slot(66), "--erase-ms", "0"}, error), qPrintable(error));
    // The mount lives in a namespace that ends with the station.
    const QString script =
        R"(mount -t tmpfs -o size=4k ostrelin-full "$0" && head -c 4096 /dev/zero > "$0/fill" && exec "$@")";
    LiveStation station(QStringList{"--ip", Slot(65), "--ip", Slot(66), "--report", full + "/report.jsonl", "--poll",
                                    "100", "--json", file("small.hex")},
                        "unshare", {"-m", "sh", "-c", script, full, CliProgram()});
    QVERIFY(station.process().waitForStarted(10000));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += station.process().readAllStandardError()).contains("error"), 30000);
    QVERIFY2(err.contains("report.jsonl"), err.constData());
    QCOMPARE(station.results(Board(66)).size(), 1);
    QVERIFY(station.results(Board(65)).isEmpty()); // still erasing
    QVERIFY(station.finish(30000));
    QCOMPARE(station.process().exitCode(), 7);
    QCOMPARE(station.results(Board(65)).size(), 1);
}

// A stop while a board cannot answer (its simulator frozen mid-programming) ends its
// job at once, not at its phase's limit (here ten tries 2 s apart): the boards are
// sessions in the station's own process, so nothing is waited for; a later stop on the
// station's way out changes nothing.
void tst_Station::secondStop()
{
    QString error;
    BoardInSlot board;
    QVERIFY2(board.arrive({"--ip", Slot(67), "--erase-ms", "0", "--delay-ms", "30"}, error), qPrintable(error));
    QStringList options = FastOptions();
    options[options.indexOf("--program-tries") + 1] = "10";
    options[options.indexOf("--program-delay") + 1] = "2000";
    LiveStation station(QStringList{"--ip", Slot(67)} + options + QStringList{file("medium.hex")});
    QVERIFY(station.process().waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(station.anyEvent(Board(67), "progress"), 30000);
    const qint64 sim = board.sim->processId();
    QCOMPARE(::kill(pid_t(sim), SIGSTOP), 0);
    auto resume = qScopeGuard([&] { ::kill(pid_t(sim), SIGCONT); });

    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QCOMPARE(::kill(pid_t(station.process().processId()), SIGTERM), 0);
    QVERIFY(station.finish(30000));
    QVERIFY2(sinceFirst.elapsed() < 15000, qPrintable(QString::number(sinceFirst.elapsed())));
    QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process().exitCode(), 143);
    QCOMPARE(station.results(Board(67)).size(), 1);
    QCOMPARE(station.results(Board(67)).first().value("result").toString(), QString("interrupted"));
    QCOMPARE(station.results(Board(67)).first().value("status").toInt(), 143);
}

// Sixteen slots at work at once in the station's own process (no child in the kernel's
// list while they program); one board that goes silent mid-programming fails on its
// own while the fifteen others are verified.
void tst_Station::sixteenSlots()
{
    QString error;
    BoardInSlot line;
    QVERIFY2(line.arrive({"--ip", Slot(71) + "-86", "--erase-ms", "0", "--delay-ms", "10", "--fault-board", Slot(86),
                          "--silent-after", "40"},
                         error),
             qPrintable(error));
    LiveStation station(QStringList{"--ip", Slot(71) + "-86", "--count", "16"} + FastOptions()
                        + QStringList{file("medium.hex")});
    QVERIFY(station.process().waitForStarted(10000));
    // While boards program: the first one's progress, and a board still without a result.
    const auto programming = [&] {
        int done = 0;
        for (int slot = 71; slot <= 86; ++slot)
            done += station.results(Board(slot)).isEmpty() ? 0 : 1;
        return station.anyEvent(Board(71), "progress") && done < 16;
    };
    QTRY_VERIFY_WITH_TIMEOUT(programming(), 30000);
    QCOMPARE(ChildrenOf(station.process().processId()), QList<qint64>());

    QVERIFY(station.finish(90000));
    QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process().exitCode(), 6);
    for (int slot = 71; slot <= 85; ++slot) {
        const QList<QJsonObject> results = station.results(Board(slot));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().value("result").toString(), QString("verified"));
    }
    const QList<QJsonObject> silent = station.results(Board(86));
    QCOMPARE(silent.size(), 1);
    QCOMPARE(silent.first().value("result").toString(), QString("failed"));
    QVERIFY(line.sim->count("silent", QString(), 15) > 0);
}

// SIGTERM while a job programs its board: the job is stopped as a fleet stops it, the
// board recorded interrupted, the station's status 143; nothing reaches the board after.
// The job runs in the station's own process, with the station's options: --force, so
// nothing is compared before the erase.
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

    QCOMPARE(ChildrenOf(station.process().processId()), QList<qint64>());
    const QStringList job = Commands(slow.sim->transcript());
    QVERIFY2(!job.mid(0, job.indexOf("ERASE_FLASH")).contains("READ_CRC"), qPrintable(job.join(' ')));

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
    // The row's own --poll or --idle-exit instead of the default here: given twice they are refused.
    QStringList args{"station", "--ip", Slot(31)};
    for (const QString &name : {QString("--poll"), QString("--idle-exit")}) {
        if (!options.contains(name))
            args << name << (name == "--poll" ? "50" : "1");
    }
    QVERIFY2(RunCli(args + options + QStringList{file(hex)},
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

// Standard error on a terminal that can redraw lines: the tally's head line and one
// live line per slot, redrawn in place by the terminal's own sequences (xterm's and
// vt52's differ), the done slot's saying to remove the board; the result's line still
// goes to standard output. A terminal that cannot (TERM dumb or unset) gets no escape
// at all: the results and the tally are plain lines on standard output, as in a pipe.
void tst_Station::terminalLines_data()
{
    QTest::addColumn<QString>("term");      // empty: TERM unset
    QTest::addColumn<QString>("clearLine"); // the terminal's cr and el; empty: no live lines
    QTest::addColumn<QString>("upThree");   // a pattern: three rows up, as its entry can say it
    QTest::newRow("xterm") << "xterm"
                           << "\r\033[K"
                           << R"((\033\[A){3}|\033\[3A)";
    QTest::newRow("vt52") << "vt52"
                          << "\r\033K"
                          << R"((\033A){3})";
    QTest::newRow("dumb") << "dumb"
                          << ""
                          << "";
    QTest::newRow("TERM unset") << ""
                                << ""
                                << "";
}

void tst_Station::terminalLines()
{
    QFETCH(QString, term);
    QFETCH(QString, clearLine);
    QFETCH(QString, upThree);
    QString error;
    BoardInSlot board;
    QVERIFY2(board.arrive({"--ip", Slot(47), "--erase-ms", "0", "--delay-ms", "10"}, error), qPrintable(error));
    CliResult run;
    CliOptions onTerminal;
    onTerminal.terminal = term;
    QVERIFY2(RunCli(QStringList{"station", "--ip", Slot(47), "--ip", Slot(48), "--poll", "100", "--count", "1",
                                file("medium.hex")},
                    run, error, onTerminal),
             qPrintable(error));
    QCOMPARE(run.exitCode, 0);
    const QByteArray &screen = run.err;
    const QString text = QString::fromUtf8(screen);
    QStringList lines = Lines(run.out);
    QVERIFY2(!lines.isEmpty(), qPrintable(text));
    QVERIFY2(lines[0].startsWith(Board(47) + " verified (status 0, 1 attempt, "), qPrintable(lines[0]));
    if (clearLine.isEmpty()) {
        QVERIFY2(!screen.contains('\033'), screen.constData());
        QVERIFY2(!QString::fromUtf8(screen).remove("\r\n").contains('\r'), screen.constData());
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith("1 board handled in "), qPrintable(lines[1]));
        return;
    }
    // A run this short tells no rate.
    QVERIFY2(screen.contains("1 handled: 1 upgraded, 0 unchanged, 0 failed\r\n"), screen.constData());
    QVERIFY2(!screen.contains("boards/h"), screen.constData());
    const auto shown = [&](const QString &line) {
        return QRegularExpression(QRegularExpression::escape(clearLine)
                                  + QRegularExpression::escape(Board(47)).replace("47", "4[78]") + line)
            .match(text)
            .hasMatch();
    };
    QVERIFY2(shown(" +waiting\\r?\\n"), qPrintable(text)); // the terminal ends a line with CR LF
    QVERIFY2(shown(" +programming +\\d+%"), qPrintable(text));
    QVERIFY2(shown(" +verified +remove the board  "), qPrintable(text));
    // Redrawn in place: back up over the head and the two slots' lines.
    QVERIFY2(QRegularExpression("(" + upThree + ")" + QRegularExpression::escape(clearLine)).match(text).hasMatch(),
             qPrintable(text));
    QCOMPARE(lines.size(), 2);
}

QTEST_GUILESS_MAIN(tst_Station)
#include "tst_station.moc"
