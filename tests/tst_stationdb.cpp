// Stations that share a database (--db): each board leased by one station at a time, on
// one host as on many; a database that goes away mid-shift and comes back, or does not;
// a station killed mid-shift and started again. The real program against simulated
// boards on loopback, with a PostgreSQL server of the test's own and SQLite files.
// Slots are TestAddress(N, SUBNET).
#include "CliProcess.h"
#include "Database.h"
#include "HexImage.h"
#include "Firmware.h"
#include "PgServer.h"
#include "SimProcess.h"
#include "TestNet.h"

#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const quint32 FLASH_AT = 0x1D000000;
// Where the stations write each board's serial (4 bytes, in the file).
const quint32 SERIAL_AT = 0x9D000100;
// The third octet of this file's slots, clear of every other suite's.
const int SUBNET = 153;

QString Slot(int n)
{
    return TestAddress(n, SUBNET);
}

QString Board(int n)
{
    return Slot(n) + ":6234";
}

// Short polls: a board's whole story in a few seconds. An erase is waited for 5 s, the
// slow boards' included.
QStringList FastOptions()
{
    return {"--poll", "100", "--connect-timeout", "2", "--json"};
}

int CountOf(const QList<TranscriptEntry> &entries, const QString &command)
{
    return int(std::count_if(entries.begin(), entries.end(),
                             [&](const TranscriptEntry &e) { return e.command == command; }));
}

// A station run as a child of the test, its JSON events and its standard error read while
// it runs.
class LiveStation
{
public:
    explicit LiveStation(const QStringList &arguments) { process_.start(CliProgram(), QStringList{"station"} + arguments); }
    ~LiveStation()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess &process() { return process_; }
    qint64 pid() const { return process_.processId(); }
    QList<QJsonObject> results(const QString &board)
    {
        out_ += process_.readAllStandardOutput();
        QString error;
        QList<QJsonObject> out;
        for (const QJsonObject &e : JsonLines(out_.left(out_.lastIndexOf('\n') + 1), error)) {
            if (e.value("event") == "result" && e.value("board") == board)
                out << e;
        }
        return out;
    }
    const QString &err()
    {
        err_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return err_;
    }
    void signal() { ::kill(pid_t(pid()), SIGTERM); }
    // Ends it as a service manager would; its exit code, or -1 when it did not end.
    int stop()
    {
        signal();
        if (!process_.waitForFinished(30000))
            return -1;
        err();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    QByteArray out_;
    QString err_;
};

std::unique_ptr<SimProcess> Arrive(const QStringList &arguments, QString &error)
{
    auto sim = std::make_unique<SimProcess>(arguments);
    if (sim->start())
        return sim;
    error = sim->errorString();
    return nullptr;
}

// The rows of `results` for each board.
QMap<QString, QStringList> Rows(const QString &url, QString &error)
{
    DatabaseUrl parsed;
    QMap<QString, QStringList> rows;
    if (!ParseDatabaseUrl(url, parsed, error))
        return rows;
    DbError failed;
    std::unique_ptr<Database> database = Database::Open(parsed, failed);
    QList<StoredResult> history;
    if (!database || !database->History(HistoryFilter{}, history, failed)) {
        error = failed.text;
        return rows;
    }
    for (const StoredResult &row : history)
        rows[row.record.board] << row.record.result;
    return rows;
}

// The 4-byte serial a board's flash dump holds at SERIAL_AT; -1 where it holds none.
qint64 SerialIn(const HexImage &dump)
{
    quint32 serial = 0;
    for (int k = 3; k >= 0; --k) {
        const auto it = dump.bytes.find(SERIAL_AT + quint32(k));
        if (it == dump.bytes.end())
            return -1;
        serial = serial << 8 | it->second;
    }
    return serial;
}

QString Shown(const QMap<QString, QStringList> &rows)
{
    QStringList out;
    for (auto it = rows.begin(); it != rows.end(); ++it)
        out << it.key() + ": " + it.value().join(' ');
    return out.join("; ");
}

// Whether a station of another name gets each board's lease at once: none holds it.
bool AllFree(const QString &url, const QStringList &boards, QString &error)
{
    DatabaseUrl parsed;
    if (!ParseDatabaseUrl(url, parsed, error))
        return false;
    DbError failed;
    std::unique_ptr<Database> database = Database::Open(parsed, failed);
    for (const QString &board : boards) {
        bool acquired = false;
        if (!database || !database->AcquireLease(board, "the test", 1000, acquired, failed)) {
            error = failed.text;
            return false;
        }
        if (!acquired) {
            error = board + " is still leased";
            return false;
        }
    }
    return true;
}

} // namespace

class tst_StationDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoStations_data();
    void twoStations();
    void databaseGoesAway_data();
    void databaseGoesAway();
    void killedStation_data();
    void killedStation();
    void fleetWaits();

private:
    static void Drivers();
    // A new, empty database of the row's `kind`, or "" when there is no server.
    QString NewUrl(const QString &kind);
    QString file(const QString &name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    std::unique_ptr<PgServer> server_;
    QString noServer_;
    int made_ = 0;
};

void tst_StationDb::initTestCase()
{
    QVERIFY2(QFileInfo(CliProgram()).isExecutable(), qPrintable(CliProgram()));
    QVERIFY(dir_.isValid());
    QString path;
    QString error;
    QVERIFY2(MakeFirmware(dir_.path(), "small.hex", FirmwareBytes(4096, 31), FLASH_AT, HexProducer::Objcopy, &path,
                          &error),
             qPrintable(error));
    auto server = std::make_unique<PgServer>();
    bool missing = false;
    if (server->Start(noServer_, &missing))
        server_ = std::move(server);
    else if (!missing)
        QFAIL(qPrintable("the test's PostgreSQL server did not start: " + noServer_));
}

void tst_StationDb::Drivers()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

QString tst_StationDb::NewUrl(const QString &kind)
{
    const QString name = QString("line%1").arg(++made_);
    if (kind == "sqlite")
        return "sqlite:" + file(name + ".db");
    QString why;
    if (!server_)
        return QString();
    if (!server_->CreateDatabase(name, why))
        qFatal("cannot create database %s: %s", qPrintable(name), qPrintable(why));
    return server_->Url(name);
}

void tst_StationDb::twoStations_data()
{
    Drivers();
}

// Two stations given the same three slots on one database: each board is flashed once,
// by one of them, and the other says once that it leaves the board alone, naming the
// first, however often it hears the board while it stays. One row per board; at the end
// no lease is left. Each board took a serial from the pool both share: three different
// ones, each in its board's flash and programmed, none left assigned.
void tst_StationDb::twoStations()
{
    QFETCH(QString, kind);
    const QString url = NewUrl(kind);
    if (url.isEmpty())
        QSKIP(qPrintable(noServer_));
    const int base = kind == "sqlite" ? 1 : 11;
    const QStringList boards{Board(base), Board(base + 1), Board(base + 2)};
    QString error;
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int n = base; n < base + 3; ++n) {
        sims.push_back(Arrive({"--ip", Slot(n), "--erase-ms", "300"}, error));
        QVERIFY2(sims.back(), qPrintable(error));
    }
    QStringList arguments;
    for (int n = base; n < base + 3; ++n)
        arguments << "--ip" << Slot(n);
    arguments << "--db" << url << FastOptions() << "--force" << "--serial-at"
              << QString("0x%1").arg(SERIAL_AT, 0, 16) << "--serial-first" << "500" << file("small.hex");
    LiveStation a(arguments), b(arguments);
    QVERIFY(a.process().waitForStarted(10000));
    QVERIFY(b.process().waitForStarted(10000));

    const auto flashed = [&](const QString &board) { return a.results(board).size() + b.results(board).size(); };
    for (const QString &board : boards)
        QTRY_COMPARE_WITH_TIMEOUT(flashed(board), 1, 30000);
    // The boards stay, polled by both all the while: many polls later still one job each.
    const auto polls = [&](int i) { return CountOf(sims[std::size_t(i)]->transcript(), "READ_BOOT_INFO"); };
    for (int i = 0; i < 3; ++i) {
        const int now = polls(i);
        QTRY_VERIFY_WITH_TIMEOUT(polls(i) >= now + 20, 20000);
    }
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(flashed(boards[i]), 1);
        QCOMPARE(CountOf(sims[std::size_t(i)]->transcript(), "ERASE_FLASH"), 1);
        LiveStation &by = a.results(boards[i]).isEmpty() ? b : a;
        LiveStation &other = &by == &a ? b : a;
        const QString said = QString("ostrelin-cli: %1 is being flashed by %2 (pid %3): left alone")
                                 .arg(boards[i], QSysInfo::machineHostName())
                                 .arg(by.pid());
        QVERIFY2(other.err().count(said) == 1, qPrintable(other.err()));
        QVERIFY2(!by.err().contains(boards[i] + " is being flashed"), qPrintable(by.err()));
    }
    // Both at once: one that ended first would leave its boards to the other.
    a.signal();
    b.signal();
    QCOMPARE(a.stop(), 0);
    QCOMPARE(b.stop(), 0);

    const QMap<QString, QStringList> rows = Rows(url, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QMap<QString, QStringList> expected{
        {boards[0], {"verified"}}, {boards[1], {"verified"}}, {boards[2], {"verified"}}};
    QVERIFY2(rows == expected, qPrintable(Shown(rows)));
    QVERIFY2(AllFree(url, boards, error), qPrintable(error));

    QSet<qint64> serials;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject result = (a.results(boards[i]) + b.results(boards[i])).value(0);
        QVERIFY(sims[std::size_t(i)]->stop());
        HexImage dump;
        QVERIFY2(sims[std::size_t(i)]->readDump(0, dump, &error), qPrintable(error));
        const qint64 serial = SerialIn(dump);
        QVERIFY2(serial >= 500 && serial < 503, qPrintable(QString("%1 holds %2").arg(boards[i]).arg(serial)));
        QCOMPARE(qint64(result.value("serial").toDouble()), serial);
        serials << serial;
    }
    QCOMPARE(serials.size(), 3);
    DatabaseUrl parsed;
    QVERIFY2(ParseDatabaseUrl(url, parsed, error), qPrintable(error));
    DbError failed;
    std::unique_ptr<Database> database = Database::Open(parsed, failed);
    QVERIFY2(database, qPrintable(failed.text));
    // Only the boards flashed took serials (a station takes one after the board's lease):
    // the pool's next is the fourth.
    SerialRequest request;
    request.board = Board(base + 3);
    request.station = "the test";
    TakenSerial taken;
    QVERIFY2(database->TakeSerial(request, taken, failed), qPrintable(failed.text));
    QCOMPARE(taken.serial, qint64(503));
}

void tst_StationDb::databaseGoesAway_data()
{
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("comes back") << true;
    QTest::newRow("stopped while it is away") << false;
}

// The server stops while a board's job is under way: its result waits (said once, its
// record in --report all the same), a board put in meanwhile is not started; once the
// server is back the result is stored and that board flashed. A station stopped before
// then ends with 7, the result that was not stored on its standard error.
void tst_StationDb::databaseGoesAway()
{
    QFETCH(bool, comesBack);
    const QString url = NewUrl("postgresql");
    if (url.isEmpty())
        QSKIP(qPrintable(noServer_));
    const int base = comesBack ? 21 : 31;
    const QString report = file(QString("away-%1.jsonl").arg(base));
    QString error;
    std::unique_ptr<SimProcess> first = Arrive({"--ip", Slot(base), "--erase-ms", "0"}, error);
    QVERIFY2(first, qPrintable(error));
    LiveStation station(QStringList{"--ip", Slot(base), "--ip", Slot(base + 1), "--ip", Slot(base + 2), "--db", url,
                                    "--report", report}
                        + FastOptions() + QStringList{file("small.hex")});
    QVERIFY(station.process().waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(station.results(Board(base)).size(), 1, 30000);

    // A slow erase: the server goes while the job is under way.
    std::unique_ptr<SimProcess> slow = Arrive({"--ip", Slot(base + 1), "--erase-ms", "2500"}, error);
    QVERIFY2(slow, qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(CountOf(slow->transcript(), "ERASE_FLASH") == 1, 30000);
    QString why;
    QVERIFY2(server_->Stop(why), qPrintable(why));
    // The server runs again for the next case, whatever this one's outcome.
    struct Restart
    {
        PgServer &server;
        bool needed = true;
        ~Restart()
        {
            QString why;
            if (needed && !server.Start(why))
                qWarning("the server did not start again: %s", qPrintable(why));
        }
    } restart{*server_};

    QTRY_COMPARE_WITH_TIMEOUT(station.results(Board(base + 1)).size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(station.err().contains("results are kept and stored again once it answers"), 10000);
    DatabaseUrl parsed;
    QVERIFY2(ParseDatabaseUrl(url, parsed, error), qPrintable(error));
    const QString shown = "--db " + parsed.Shown(); // the password masked
    QVERIFY2(station.err().contains("ostrelin-cli: error: " + shown + ": "), qPrintable(station.err()));
    // Its record is in the report at once.
    QFile reportFile(report);
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    const QString records = QString::fromUtf8(reportFile.readAll());
    QCOMPARE(records.count("\"board\":\"" + Board(base + 1) + "\""), 1);

    // A board put in while the result waits: polled, not started, for several retries.
    std::unique_ptr<SimProcess> waiting = Arrive({"--ip", Slot(base + 2), "--erase-ms", "0"}, error);
    QVERIFY2(waiting, qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(CountOf(waiting->transcript(), "READ_BOOT_INFO") >= 30, 30000);
    QCOMPARE(CountOf(waiting->transcript(), "ERASE_FLASH"), 0);
    QCOMPARE(station.err().count("results are kept"), 1);
    QVERIFY(!station.err().contains(PgServer::Password()));

    if (!comesBack) {
        QCOMPARE(station.stop(), 7);
        const QString said = station.err();
        QVERIFY2(said.contains(QString("the record of %1 was not stored").arg(Board(base + 1))), qPrintable(said));
        QVERIFY2(said.contains(QString("the record: {")) && said.contains("\"result\":\"verified\""),
                 qPrintable(said));
        QCOMPARE(CountOf(waiting->transcript(), "ERASE_FLASH"), 0);
        return;
    }
    restart.needed = false;
    QVERIFY2(server_->Start(why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(station.err().contains("ostrelin-cli: " + shown + " answers again: 1 result stored"),
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(station.results(Board(base + 2)).size(), 1, 30000);
    QCOMPARE(CountOf(waiting->transcript(), "ERASE_FLASH"), 1);
    QCOMPARE(station.err().count("results are kept"), 1);
    QCOMPARE(station.stop(), 0);
    const QMap<QString, QStringList> rows = Rows(url, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QMap<QString, QStringList> expected{
        {Board(base), {"verified"}}, {Board(base + 1), {"verified"}}, {Board(base + 2), {"verified"}}};
    QVERIFY2(rows == expected, qPrintable(Shown(rows)));
}

void tst_StationDb::killedStation_data()
{
    Drivers();
}

// A station killed (with its job) while it flashes a board, and started again on the same
// database: the killed one's lease keeps the board until its time to live has run out,
// then the new station takes it over and flashes it; one result, the new one's. The
// serial the killed one had taken for the board is never handed out again: the board
// gets the next, and holds it.
void tst_StationDb::killedStation()
{
    QFETCH(QString, kind);
    const QString url = NewUrl(kind);
    if (url.isEmpty())
        QSKIP(qPrintable(noServer_));
    const int n = kind == "sqlite" ? 41 : 42;
    QString error;
    std::unique_ptr<SimProcess> sim = Arrive({"--ip", Slot(n), "--erase-ms", "2500"}, error);
    QVERIFY2(sim, qPrintable(error));
    const QStringList arguments =
        QStringList{"--ip", Slot(n), "--db", url, "--lease-ttl", "5", "--count", "1", "--serial-at",
                    QString("0x%1").arg(SERIAL_AT, 0, 16), "--serial-first", "700"}
        + FastOptions() + QStringList{file("small.hex")};
    auto killed = std::make_unique<LiveStation>(arguments + QStringList{"--force"});
    QVERIFY(killed->process().waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(CountOf(sim->transcript(), "ERASE_FLASH") == 1, 30000);
    const qint64 pid = killed->pid();
    // The host gone at once: its job with it.
    QFile children(QString("/proc/%1/task/%1/children").arg(pid));
    QVERIFY(children.open(QIODevice::ReadOnly));
    for (const QByteArray &child : children.readAll().simplified().split(' '))
        if (!child.isEmpty())
            ::kill(pid_t(child.toLongLong()), SIGKILL);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QVERIFY(killed->process().waitForFinished(10000));
    killed.reset();

    LiveStation again(arguments);
    QVERIFY(again.process().waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(again.err().contains(QString("%1 is being flashed by %2 (pid %3): left alone")
                                                      .arg(Board(n), QSysInfo::machineHostName())
                                                      .arg(pid)),
                             30000);
    QVERIFY(again.results(Board(n)).isEmpty());
    QVERIFY(again.process().waitForFinished(60000));
    QCOMPARE(again.process().exitCode(), 0);
    QCOMPARE(again.results(Board(n)).size(), 1);
    QCOMPARE(again.results(Board(n)).first().value("result").toString(), QString("verified"));
    QCOMPARE(CountOf(sim->transcript(), "ERASE_FLASH"), 2);
    const QMap<QString, QStringList> rows = Rows(url, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QMap<QString, QStringList> expected{{Board(n), {"verified"}}};
    QVERIFY2(rows == expected, qPrintable(Shown(rows)));

    QCOMPARE(again.results(Board(n)).first().value("serial").toInt(), 701);
    QVERIFY(sim->stop());
    HexImage dump;
    QVERIFY2(sim->readDump(0, dump, &error), qPrintable(error));
    QCOMPARE(SerialIn(dump), qint64(701));
    DatabaseUrl parsed;
    QVERIFY2(ParseDatabaseUrl(url, parsed, error), qPrintable(error));
    DbError failed;
    std::unique_ptr<Database> database = Database::Open(parsed, failed);
    QVERIFY2(database, qPrintable(failed.text));
    SerialRequest request;
    request.board = Board(n + 10);
    request.station = "the test";
    TakenSerial taken;
    QVERIFY2(database->TakeSerial(request, taken, failed), qPrintable(failed.text));
    QCOMPARE(taken.serial, qint64(702));
}

// A fleet whose server goes while its first board's job runs starts no other board; it
// tries again with a back-off (each try a connection to the server's port, here to the
// test's own listener in its place), and goes on once the server is back.
void tst_StationDb::fleetWaits()
{
    const QString url = NewUrl("postgresql");
    if (url.isEmpty())
        QSKIP(qPrintable(noServer_));
    QString error;
    std::unique_ptr<SimProcess> slow = Arrive({"--ip", Slot(51), "--erase-ms", "2500"}, error);
    QVERIFY2(slow, qPrintable(error));
    std::unique_ptr<SimProcess> next = Arrive({"--ip", Slot(52), "--erase-ms", "0"}, error);
    QVERIFY2(next, qPrintable(error));
    QProcess fleet;
    fleet.start(CliProgram(), {"flash", "--ip", Slot(51), "--ip", Slot(52), "--jobs", "1", "--db", url, "--json",
                               "--connect-timeout", "2", file("small.hex")});
    QVERIFY(fleet.waitForStarted(10000));
    struct Kill
    {
        QProcess &process;
        ~Kill()
        {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    } kill{fleet};
    QTRY_VERIFY_WITH_TIMEOUT(CountOf(slow->transcript(), "ERASE_FLASH") == 1, 30000);
    QString why;
    QVERIFY2(server_->Stop(why), qPrintable(why));
    QByteArray err;
    {
        QTcpServer standIn;
        QVERIFY2(standIn.listen(QHostAddress::LocalHost, quint16(server_->Port())), qPrintable(standIn.errorString()));
        int tries = 0;
        const auto tried = [&] {
            while (QTcpSocket *peer = standIn.nextPendingConnection()) {
                ++tries;
                peer->abort();
                peer->deleteLater();
            }
            return tries;
        };
        QTRY_VERIFY_WITH_TIMEOUT(tried() >= 2, 30000);
        err += fleet.readAllStandardError();
        QVERIFY2(err.count("results are kept and stored again once it answers") == 1, err.constData());
        QCOMPARE(CountOf(next->transcript(), "READ_BOOT_INFO"), 0);
    }
    QVERIFY2(server_->Start(why), qPrintable(why));
    QVERIFY(fleet.waitForFinished(60000));
    err += fleet.readAllStandardError();
    QVERIFY2(fleet.exitCode() == 0, err.constData());
    QVERIFY2(err.contains("answers again: 1 result stored"), err.constData());
    QCOMPARE(CountOf(next->transcript(), "ERASE_FLASH"), 1);
    const QMap<QString, QStringList> rows = Rows(url, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QMap<QString, QStringList> expected{{Board(51), {"verified"}}, {Board(52), {"verified"}}};
    QVERIFY2(rows == expected, qPrintable(Shown(rows)));
}

QTEST_GUILESS_MAIN(tst_StationDb)
#include "tst_stationdb.moc"
