// The factory's database on SQLite and on a PostgreSQL server that the test starts for
// itself (one for the whole test, a database per case): URLs, the schema's migrations,
// results and their history, serial numbers taken by two processes at once and by one
// killed mid-way, leases, a server that goes away, passwords; and the records verb.
#include "CliProcess.h"
#include "Database.h"
#include "Firmware.h"
#include "HexImage.h"
#include "NamespacePair.h"
#include "PgServer.h"
#include "Schema.h"
#include "SimProcess.h"
#include "TestNet.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(HistoryFilter)

namespace {

QString TakerProgram()
{
    return QStringLiteral(OSTRELIN_BIN_DIR "/ostrelin-db-taker");
}

StoredResult Result(const QString &board, const QString &time, const QString &result, const QString &mac = {},
                    std::optional<qint64> serial = std::nullopt)
{
    StoredResult row;
    BoardRecord &r = row.record;
    r.time = QDateTime::fromString(time, Qt::ISODateWithMs);
    r.host = "line3-pc";
    r.tool = "0.1.0";
    r.board = board;
    r.mac = mac;
    r.bootloader = "1:a";
    r.firmware.file = "release/fw, \"2.4\".hex";
    r.firmware.fileBytes = 1497630;
    r.firmware.dataBytes = 524288;
    r.firmware.sha256 = QString(64, 'c');
    r.firmware.crc = 23866;
    r.boardCrc = result == "failed" ? std::nullopt : std::optional<int>(23866);
    r.result = result;
    r.status = result == "failed" ? 3 : 0;
    r.reason = result == "failed" ? "no answer to READ_BOOT_INFO, 200 tries" : "";
    r.seconds = 7.125;
    row.serial = serial;
    return row;
}

// The serials of a taker's lines "taken N" (or "programmed N").
QList<qint64> Serials(const QByteArray &out, const QByteArray &word)
{
    QList<qint64> serials;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith(word + ' '))
            serials << line.mid(word.size() + 1).toLongLong();
    }
    return serials;
}

// A taker run to its end; its standard output.
bool RunTaker(const QStringList &arguments, QByteArray &out, QString &why)
{
    QProcess taker;
    taker.start(TakerProgram(), arguments);
    if (!taker.waitForFinished(120000) || taker.exitStatus() != QProcess::NormalExit || taker.exitCode() != 0) {
        why = QString("taker %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(taker.readAllStandardError()));
        taker.kill();
        taker.waitForFinished();
        return false;
    }
    out = taker.readAllStandardOutput();
    return true;
}

// A statement on the database beside the library, for what a test sets up or reads back.
class RawConnection
{
public:
    explicit RawConnection(const DatabaseUrl &url)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(url.kind == DatabaseUrl::Kind::Sqlite ? "QSQLITE" : "QPSQL", name_);
        if (url.kind == DatabaseUrl::Kind::Sqlite) {
            db.setDatabaseName(url.path);
        } else {
            db.setHostName(url.host);
            db.setPort(url.port);
            db.setDatabaseName(url.name);
            db.setUserName(url.user);
            db.setPassword(url.password);
        }
        db.open();
    }
    ~RawConnection()
    {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    bool Exec(const QString &sql, QStringList *column = nullptr)
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        if (!query.exec(sql))
            return false;
        while (column && query.next())
            *column << query.value(0).toString();
        return true;
    }

private:
    const QString name_ = "raw";
};

// The image a board holds after its upgrade: the file's bytes with the serial's, least
// significant first, at `at`.
std::map<std::uint32_t, std::uint8_t> WithSerial(const HexImage &file, std::uint32_t at, int bytes, quint64 serial)
{
    std::map<std::uint32_t, std::uint8_t> image = file.bytes;
    for (int k = 0; k < bytes; ++k)
        image[at + std::uint32_t(k)] = std::uint8_t(serial >> (8 * k));
    return image;
}

// The final events (those with a status) by board, the summary's boards left out.
QMap<QString, QJsonObject> FinalEvents(const QList<QJsonObject> &events)
{
    QMap<QString, QJsonObject> finals;
    for (const QJsonObject &e : events) {
        if (e.contains("status") && e.contains("board"))
            finals[e.value("board").toString()] = e;
    }
    return finals;
}

} // namespace

// The case's own new database of the row's driver (its `kind` column), as `database`
// with its URL; the case is skipped where there is no server.
#define OPEN_CASE_DATABASE(kind, url, database)                                                                       \
    QFETCH(QString, kind);                                                                                             \
    DatabaseUrl url;                                                                                                   \
    std::unique_ptr<Database> database = OpenNew(kind, url);                                                           \
    if (!database)                                                                                                     \
    QSKIP(qPrintable(noServer_))

class TestDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    std::unique_ptr<PgServer> server_;
    QString noServer_; // why there is none
    int made_ = 0;

    // A new, empty database of `kind` for one case, or "" when there is no server.
    QString NewUrl(const QString &kind)
    {
        const QString name = QString("case%1").arg(++made_);
        if (kind == "sqlite")
            return "sqlite:" + files_.filePath(name + ".db");
        QString why;
        if (!server_)
            return QString();
        if (!server_->CreateDatabase(name, why))
            qFatal("cannot create database %s: %s", qPrintable(name), qPrintable(why));
        return server_->Url(name);
    }

    // A file of 16 bytes at the start of the flash, in the test's folder; "" when it
    // cannot be written.
    QString SmallHex(const QString &name)
    {
        const QString hex = files_.filePath(name);
        QFile file(hex);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(":020000041D00DD\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n") < 0)
            return QString();
        return hex;
    }

    // The URL again, as text.
    static QString NewUrlOf(const DatabaseUrl &url)
    {
        return url.kind == DatabaseUrl::Kind::Sqlite
                   ? "sqlite:" + url.path
                   : QString("postgresql://%1:%2@%3:%4/%5")
                         .arg(url.user, QString::fromUtf8(QUrl::toPercentEncoding(url.password)), url.host,
                              QString::number(url.port), url.name);
    }

    static void Drivers()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

    std::unique_ptr<Database> OpenNew(const QString &kind, DatabaseUrl &url)
    {
        const QString text = NewUrl(kind);
        if (text.isEmpty())
            return nullptr;
        QString why;
        if (!ParseDatabaseUrl(text, url, why))
            qFatal("%s", qPrintable(why));
        DbError error;
        std::unique_ptr<Database> database = Database::Open(url, error);
        if (!database)
            qFatal("%s", qPrintable(error.text));
        return database;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(files_.isValid());
        auto server = std::make_unique<PgServer>();
        bool missing = false;
        if (server->Start(noServer_, &missing))
            server_ = std::move(server);
        else if (!missing)
            QFAIL(qPrintable("the test's PostgreSQL server did not start: " + noServer_));
    }

    void url_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        const int sqlite = int(DatabaseUrl::Kind::Sqlite);
        const int pg = int(DatabaseUrl::Kind::Postgresql);
        QTest::newRow("sqlite") << "sqlite:/var/lib/ostrelin/line 3.db" << sqlite << "/var/lib/ostrelin/line 3.db" << ""
                                << "" << "" << 0 << "" << "sqlite:/var/lib/ostrelin/line 3.db";
        QTest::newRow("sqlite, relative") << "sqlite:records.db" << sqlite << "records.db" << "" << "" << "" << 0 << ""
                                          << "sqlite:records.db";
        QTest::newRow("everything") << "postgresql://factory:se%40cr%2Fet%3A@db.line:5433/records" << pg << ""
                                    << "factory" << "se@cr/et:" << "db.line" << 5433 << "records"
                                    << "postgresql://factory:***@db.line:5433/records";
        QTest::newRow("postgres://, no user") << "postgres://127.0.0.5/line%203" << pg << "" << "" << "" << "127.0.0.5"
                                              << 0 << "line 3" << "postgres://127.0.0.5/line%203";
        QTest::newRow("a user only") << "postgresql://st%C3%A4tion@h/db" << pg << "" << "st\u00e4tion" << "" << "h" << 0
                                     << "db" << "postgresql://st%C3%A4tion@h/db";
        QTest::newRow("an unescaped @ and / in the password")
            << "postgresql://u:p@ss/w@127.0.0.1:1/db" << pg << "" << "u" << "p@ss/w" << "127.0.0.1" << 1 << "db"
            << "postgresql://u:***@127.0.0.1:1/db";
        QTest::newRow("IPv6") << "postgresql://[::1]:6000/db" << pg << "" << "" << "" << "::1" << 6000 << "db"
                              << "postgresql://[::1]:6000/db";
    }

    void url()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        DatabaseUrl url;
        QString error;
        QVERIFY2(ParseDatabaseUrl(text, url, error), qPrintable(error));
        QCOMPARE(int(url.kind), kind);
        QTEST(url.path, "path");
        QTEST(url.user, "user");
        QTEST(url.password, "password");
        QTEST(url.host, "host");
        QTEST(url.port, "port");
        QTEST(url.name, "name");
        QTEST(url.Shown(), "shown");
    }

    void urlRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another scheme") << "mysql://u:pw@h/db" << "'mysql://u:***@h/db': not sqlite:PATH or postgresql://";
        QTest::newRow("a path only") << "/var/lib/records.db" << "not sqlite:PATH";
        QTest::newRow("sqlite, no file") << "sqlite:" << "no file after sqlite:";
        QTest::newRow("no database") << "postgresql://u:pw@host" << "no /DBNAME after the host";
        QTest::newRow("an empty database") << "postgresql://u:pw@host/" << "no database name";
        QTest::newRow("no host") << "postgresql://u:pw@/db" << "no host";
        QTest::newRow("port 0") << "postgresql://host:0/db" << "port '0' is not 1..65535";
        QTest::newRow("port 65536") << "postgresql://host:65536/db" << "port '65536' is not 1..65535";
        QTest::newRow("a word for a port") << "postgresql://host:pg/db" << "port 'pg' is not 1..65535";
        QTest::newRow("no port after :") << "postgresql://host:/db" << "no port after ':'";
        QTest::newRow("parameters") << "postgresql://host/db?sslmode=require" << "parameters after the database name";
        QTest::newRow("a bad escape") << "postgresql://u:pw%zz@host/db" << "'%' not followed by two hexadecimal";
        QTest::newRow("a cut escape") << "postgresql://host/db%2" << "'%' not followed by two hexadecimal";
    }

    void urlRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        DatabaseUrl url;
        QString error;
        QVERIFY(!ParseDatabaseUrl(text, url, error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(!error.contains(":pw"), qPrintable(error));
    }

    void migrations_data() { Drivers(); }
    void migrations()
    {
        OPEN_CASE_DATABASE(kind, url, database);
        DbError error;
        QVERIFY2(database->InsertResult(Result("127.34.0.1:6234", "2025-03-04T09:12:44.318Z", "verified"), error),
                 qPrintable(error.text));
        database.reset();
        {
            RawConnection raw(url);
            QStringList versions;
            QVERIFY(raw.Exec("SELECT version FROM schema_version", &versions));
            QCOMPARE(versions, QStringList{QString::number(SCHEMA_VERSION)});
        }
        // Opened again: nothing migrated twice, the row still there.
        database = Database::Open(url, error);
        QVERIFY2(database, qPrintable(error.text));
        QList<StoredResult> rows;
        QVERIFY2(database->History({}, rows, error), qPrintable(error.text));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(RecordJson(rows[0].record),
                 RecordJson(Result("127.34.0.1:6234", "2025-03-04T09:12:44.318Z", "verified").record));
        if (kind == "sqlite") {
            RawConnection raw(url);
            QStringList mode;
            QVERIFY(raw.Exec("PRAGMA journal_mode", &mode));
            QCOMPARE(mode, QStringList{"wal"});
        }
    }

    void newerSchema_data() { Drivers(); }
    void newerSchema()
    {
        OPEN_CASE_DATABASE(kind, url, database);
        database.reset();
        {
            RawConnection raw(url);
            QVERIFY(raw.Exec(QString("UPDATE schema_version SET version = %1").arg(SCHEMA_VERSION + 1)));
        }
        DbError error;
        QVERIFY(!Database::Open(url, error));
        QCOMPARE(int(error.kind), int(DbError::Kind::NewerSchema));
        QVERIFY2(error.text.contains(QString("its schema is version %1, newer than this Ostrelin's %2")
                                         .arg(SCHEMA_VERSION + 1)
                                         .arg(SCHEMA_VERSION)),
                 qPrintable(error.text));
        // Refused, not touched.
        RawConnection raw(url);
        QStringList versions;
        QVERIFY(raw.Exec("SELECT version FROM schema_version", &versions));
        QCOMPARE(versions, QStringList{QString::number(SCHEMA_VERSION + 1)});
    }

    void history_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<HistoryFilter>("filter");
        QTest::addColumn<QList<int>>("rows"); // indexes into the rows the case inserts
        for (const QString kind : {"sqlite", "postgresql"}) {
            const auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(kind + ", " + name)) << kind; };
            HistoryFilter f;
            row("all, oldest first") << f << QList<int>{3, 0, 1, 2, 4};
            f = {};
            f.address = "127.34.0.1";
            row("an address, any port") << f << QList<int>{0, 1, 4};
            f = {};
            f.board = "127.34.0.1:6234";
            row("a board") << f << QList<int>{0, 4};
            f = {};
            f.mac = "02:00:5e:10:77:02";
            row("a MAC") << f << QList<int>{1, 2};
            f = {};
            f.serial = 17;
            row("a serial") << f << QList<int>{2};
            f = {};
            f.since = QDateTime::fromString("2025-03-04T10:00:00.000Z", Qt::ISODateWithMs);
            row("since, at it included") << f << QList<int>{1, 2, 4};
            f = {};
            f.until = QDateTime::fromString("2025-03-04T10:00:00.000Z", Qt::ISODateWithMs);
            row("until, at it excluded") << f << QList<int>{3, 0};
            f = {};
            f.result = "failed";
            row("a result") << f << QList<int>{3, 2};
            f = {};
            f.limit = 2;
            row("the latest two") << f << QList<int>{2, 4};
            f = {};
            f.address = "127.34.0.1";
            f.result = "verified";
            f.limit = 1;
            row("filters together") << f << QList<int>{4};
            f = {};
            f.mac = "02:00:5e:10:77:02' OR '1'='1";
            row("a quote is a value") << f << QList<int>{};
        }
    }

    void history()
    {
        QFETCH(QString, kind);
        QFETCH(HistoryFilter, filter);
        QFETCH(QList<int>, rows);
        DatabaseUrl url;
        std::unique_ptr<Database> database = OpenNew(kind, url);
        if (!database)
            QSKIP(qPrintable(noServer_));
        const QList<StoredResult> inserted{
            Result("127.34.0.1:6234", "2025-03-04T09:30:00.000Z", "verified"),
            Result("127.34.0.1:6300", "2025-03-04T10:00:00.000Z", "upgraded", "02:00:5e:10:77:02"),
            Result("127.34.0.2:6234", "2025-03-04T11:00:00.000Z", "failed", "02:00:5e:10:77:02", 17),
            Result("127.34.0.11:6234", "2025-03-04T09:00:00.000Z", "failed"),
            Result("127.34.0.1:6234", "2025-03-04T12:00:00.000Z", "verified", QString(), 18),
        };
        DbError error;
        for (const StoredResult &row : inserted)
            QVERIFY2(database->InsertResult(row, error), qPrintable(error.text));
        QList<StoredResult> found;
        QVERIFY2(database->History(filter, found, error), qPrintable(error.text));
        QStringList got;
        QStringList expected;
        for (const StoredResult &row : found)
            got << QString::fromUtf8(RecordLine(row.record)) + QString::number(row.serial.value_or(-1));
        for (int i : rows)
            expected << QString::fromUtf8(RecordLine(inserted[i].record)) +
                            QString::number(inserted[i].serial.value_or(-1));
        QCOMPARE(got, expected);
    }

    void serialsTwoProcesses_data() { Drivers(); }
    void serialsTwoProcesses()
    {
        QFETCH(QString, kind);
        const QString url = NewUrl(kind);
        if (url.isEmpty())
            QSKIP(qPrintable(noServer_));
        const int count = 40;
        QProcess first;
        QProcess second;
        first.start(TakerProgram(), {url, "station-a", QString::number(count)});
        second.start(TakerProgram(), {url, "station-b", QString::number(count)});
        QVERIFY(first.waitForFinished(120000) && second.waitForFinished(120000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        const QList<qint64> a = Serials(first.readAllStandardOutput(), "programmed");
        const QList<qint64> b = Serials(second.readAllStandardOutput(), "programmed");
        QCOMPARE(a.size(), count);
        QCOMPARE(b.size(), count);
        // Every serial once, the pool's from 1 on, none lost between the two.
        QSet<qint64> all(a.begin(), a.end());
        all.unite(QSet<qint64>(b.begin(), b.end()));
        QSet<qint64> expected;
        for (int i = 1; i <= 2 * count; ++i)
            expected << i;
        QCOMPARE(all, expected);
    }

    void serialsKilled_data() { Drivers(); }
    void serialsKilled()
    {
        QFETCH(QString, kind);
        const QString text = NewUrl(kind);
        if (text.isEmpty())
            QSKIP(qPrintable(noServer_));
        DatabaseUrl url;
        QString why;
        QVERIFY(ParseDatabaseUrl(text, url, why));
        QProcess killed;
        killed.start(TakerProgram(), {text, "station-a", "3", "--hold"});
        QVERIFY(killed.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += killed.readAllStandardOutput(), Serials(out, "taken").size() == 3 ||
                                                                           killed.state() == QProcess::NotRunning),
                                 60000);
        QVERIFY2(killed.state() == QProcess::Running, killed.readAllStandardError().constData());
        killed.kill();
        QVERIFY(killed.waitForFinished());
        const qint64 held = Serials(out, "taken").last();
        QCOMPARE(Serials(out, "programmed").size(), 2);

        QByteArray again;
        QVERIFY2(RunTaker({text, "station-a", "3"}, again, why), qPrintable(why));
        QCOMPARE(Serials(again, "voided"), QList<qint64>{1});
        const QList<qint64> before = Serials(out, "taken");
        const QList<qint64> after = Serials(again, "programmed");
        QCOMPARE(after.size(), 3);
        for (qint64 serial : after)
            QVERIFY2(!before.contains(serial), qPrintable(QString("serial %1 given twice").arg(serial)));
        RawConnection raw(url);
        QStringList state;
        QVERIFY(raw.Exec(QString("SELECT state FROM serials WHERE serial = %1").arg(held), &state));
        QCOMPARE(state, QStringList{"void"});
        QStringList counts;
        QVERIFY(raw.Exec("SELECT COUNT(*) FROM serials WHERE state = 'programmed'", &counts));
        QCOMPARE(counts, QStringList{"5"});
    }

    void serialsOfMac_data() { Drivers(); }
    void serialsOfMac()
    {
        OPEN_CASE_DATABASE(kind, url, database);
        DbError error;
        SerialRequest request;
        request.pool = "line-3";
        request.first = 1000;
        request.mac = "02:00:5e:10:77:02";
        request.board = "127.34.0.1:6234";
        request.station = "a";
        TakenSerial taken;
        QVERIFY2(database->TakeSerial(request, taken, error), qPrintable(error.text));
        QCOMPARE(taken.serial, 1000);
        QVERIFY(!taken.again);
        // The same board again, at another slot: the same serial, programmed or not.
        request.board = "127.34.0.2:6234";
        QVERIFY(database->TakeSerial(request, taken, error));
        QCOMPARE(taken.serial, 1000);
        QVERIFY(taken.again);
        QVERIFY(database->MarkProgrammed("line-3", 1000, error));
        QVERIFY(database->TakeSerial(request, taken, error));
        QCOMPARE(taken.serial, 1000);
        // Another pool counts on its own; another board takes the next one.
        SerialRequest other = request;
        other.pool = "default";
        other.first = 1;
        QVERIFY(database->TakeSerial(other, taken, error));
        QCOMPARE(taken.serial, 1);
        request.mac = "02:00:5e:10:77:03";
        QVERIFY(database->TakeSerial(request, taken, error));
        QCOMPARE(taken.serial, 1001);
        QVERIFY(!taken.again);
        // A void serial is held by nobody: that board gets a new one.
        QVERIFY2(database->Void("line-3", 1001, error), qPrintable(error.text));
        QVERIFY(database->TakeSerial(request, taken, error));
        QCOMPARE(taken.serial, 1002);
        // A programmed serial is not voided.
        QVERIFY(!database->Void("line-3", 1000, error));
        QVERIFY2(error.text.contains("is programmed"), qPrintable(error.text));
    }

    void exhausted_data() { Drivers(); }
    void exhausted()
    {
        OPEN_CASE_DATABASE(kind, url, database);
        DbError error;
        SerialRequest request;
        request.pool = "one-byte";
        request.first = 254;
        request.bytes = 1;
        request.board = "127.34.0.1:6234";
        request.station = "a";
        TakenSerial taken;
        QVERIFY(database->TakeSerial(request, taken, error));
        QCOMPARE(taken.serial, 254);
        QVERIFY(database->TakeSerial(request, taken, error));
        QCOMPARE(taken.serial, 255);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!database->TakeSerial(request, taken, error));
            QCOMPARE(int(error.kind), int(DbError::Kind::Exhausted));
            QVERIFY2(error.text.contains("serial pool 'one-byte' is exhausted: its next serial 256 does not fit 1 bytes"),
                     qPrintable(error.text));
        }
        // A first serial that does not fit is refused before anything is taken.
        SerialRequest wide = request;
        wide.pool = "fresh";
        wide.first = 256;
        QVERIFY(!database->TakeSerial(wide, taken, error));
        QCOMPARE(int(error.kind), int(DbError::Kind::Refused));
        QVERIFY2(error.text.contains("serial pool 'fresh': a first serial 256 in 1 bytes"), qPrintable(error.text));
        // Two bytes hold it.
        request.bytes = 2;
        QVERIFY2(database->TakeSerial(request, taken, error), qPrintable(error.text));
        QCOMPARE(taken.serial, 256);
    }

    void leases_data() { Drivers(); }
    void leases()
    {
        QFETCH(QString, kind);
        DatabaseUrl url;
        std::unique_ptr<Database> a = OpenNew(kind, url);
        if (!a)
            QSKIP(qPrintable(noServer_));
        DbError error;
        std::unique_ptr<Database> b = Database::Open(url, error);
        QVERIFY2(b, qPrintable(error.text));
        const QString board = "127.34.0.1:6234";
        bool got = false;
        QVERIFY2(a->AcquireLease(board, "a", 60000, got, error), qPrintable(error.text));
        QVERIFY(got);
        QVERIFY(b->AcquireLease(board, "b", 60000, got, error));
        QVERIFY(!got);
        QVERIFY(b->RenewLease(board, "b", 60000, got, error));
        QVERIFY(!got);
        QVERIFY(b->ReleaseLease(board, "b", error));
        QVERIFY(b->AcquireLease(board, "b", 60000, got, error));
        QVERIFY(!got);
        QVERIFY(a->AcquireLease(board, "a", 60000, got, error));
        QVERIFY(got);
        QVERIFY(a->AcquireLease("127.34.0.2:6234", "b", 60000, got, error));
        QVERIFY(got);
        // A lease renewed to end now has expired: taken over, and its holder told so.
        QVERIFY(a->RenewLease(board, "a", 0, got, error));
        QVERIFY(got);
        QVERIFY(b->AcquireLease(board, "b", 60000, got, error));
        QVERIFY(got);
        QVERIFY(a->RenewLease(board, "a", 60000, got, error));
        QVERIFY(!got);
        QVERIFY(a->AcquireLease(board, "a", 60000, got, error));
        QVERIFY(!got);
        QVERIFY(b->ReleaseLease(board, "b", error));
        QVERIFY(a->AcquireLease(board, "a", 60000, got, error));
        QVERIFY(got);
    }

    void abandonedSerials_data() { Drivers(); }
    void abandonedSerials()
    {
        OPEN_CASE_DATABASE(kind, url, database);
        DbError error;
        bool got = false;
        TakenSerial taken;
        const auto take = [&](const QString &board, const QString &station, qint64 ttl) {
            SerialRequest request;
            request.board = board;
            request.station = station;
            return database->AcquireLease(board, station, ttl, got, error) && got &&
                   database->TakeSerial(request, taken, error);
        };
        QVERIFY(take("b1", "alive", 60000)); // 1: its station holds the board
        QVERIFY(take("b2", "died", 0));      // 2: its lease has run out
        QVERIFY(take("b3", "me", 60000));    // 3: the caller's own earlier run
        QVERIFY(take("b4", "alive", 60000)); // 4: programmed
        QVERIFY(database->MarkProgrammed("default", 4, error));
        QVERIFY(database->ReleaseLease("b4", "alive", error));
        int voided = 0;
        QVERIFY2(database->VoidAbandoned("me", voided, error), qPrintable(error.text));
        QCOMPARE(voided, 2);
        RawConnection raw(url);
        QStringList states;
        QVERIFY(raw.Exec("SELECT state FROM serials ORDER BY serial", &states));
        QCOMPARE(states, (QStringList{"assigned", "void", "void", "programmed"}));
        // Never handed out again.
        QVERIFY(take("b5", "me", 60000));
        QCOMPARE(taken.serial, 5);
    }

    void unreachable_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::newRow("sqlite, no such folder")
            << "sqlite:" + QDir::tempPath() + "/no-such-folder-tst-database/x.db" << "cannot open";
        QTest::newRow("postgresql, nobody listening") << "postgresql://u:hidden@127.0.0.1:1/db" << "cannot connect";
    }

    void unreachable()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        DatabaseUrl parsed;
        QString why;
        QVERIFY(ParseDatabaseUrl(url, parsed, why));
        DbError error;
        QVERIFY(!Database::Open(parsed, error));
        QCOMPARE(int(error.kind), int(DbError::Kind::Unavailable));
        QVERIFY2(error.text.startsWith(parsed.Shown() + ": " + reason + ": "), qPrintable(error.text));
        QVERIFY2(!error.text.contains("hidden"), qPrintable(error.text));
    }

    // A new SQLite file that another program holds a write lock on (a station creating it
    // at the same moment): it is opened, in WAL, once the lock is let go, not refused as
    // locked.
    void sqliteOpenedWhileLocked()
    {
        const QString path = files_.filePath("locked.db");
        // The other program: a thread with a connection of its own, holding the lock for
        // 300 ms once it has it.
        std::promise<bool> locked;
        std::thread holder([&path, &locked] {
            bool held = false;
            {
                QSqlDatabase connection = QSqlDatabase::addDatabase("QSQLITE", "holder");
                connection.setDatabaseName(path);
                QSqlQuery q(connection);
                held = connection.open() && q.exec("CREATE TABLE other (x INTEGER)") && q.exec("BEGIN IMMEDIATE")
                       && q.exec("INSERT INTO other VALUES (1)");
                locked.set_value(held);
                QThread::msleep(300);
                if (held)
                    q.exec("COMMIT");
            }
            QSqlDatabase::removeDatabase("holder");
        });
        const bool held = locked.get_future().get();
        DatabaseUrl url;
        QString why;
        DbError error;
        const bool opened = ParseDatabaseUrl("sqlite:" + path, url, why) && Database::Open(url, error);
        holder.join();
        QVERIFY(held);
        QVERIFY2(opened, qPrintable(error.text + why));
        RawConnection raw(url);
        QStringList mode;
        QVERIFY(raw.Exec("PRAGMA journal_mode", &mode));
        QCOMPARE(mode, QStringList{"wal"});
    }

    // --db: each board's result is a row once the run has ended, for one board, for a
    // fleet (whose parent alone stores them) and for compare (a blank board differs).
    void storedByFlash_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<int>("boards");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("status");
        for (const QString kind : {"sqlite", "postgresql"}) {
            QTest::newRow(qPrintable(kind + ", one board")) << kind << "flash" << 1 << "verified" << 0;
            QTest::newRow(qPrintable(kind + ", a fleet of three")) << kind << "flash" << 3 << "verified" << 0;
            QTest::newRow(qPrintable(kind + ", compare")) << kind << "compare" << 1 << "differs" << 5;
        }
    }

    void storedByFlash()
    {
        QFETCH(QString, kind);
        QFETCH(QString, verb);
        QFETCH(int, boards);
        QFETCH(QString, result);
        QFETCH(int, status);
        DatabaseUrl url;
        std::unique_ptr<Database> database = OpenNew(kind, url);
        if (!database)
            QSKIP(qPrintable(noServer_));
        const QString first = TestAddress(1, 141);
        const QString last = TestAddress(boards, 141);
        SimProcess sim({"--ip", boards == 1 ? first : first + "-" + QString::number(boards), "--idle-exit", "30"});
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const QString hex = SmallHex(QString("small-%1.hex").arg(made_));
        QVERIFY(!hex.isEmpty());
        CliResult run;
        QString why;
        QVERIFY2(RunCli({verb, "--no-config", "--json", "--ip", boards == 1 ? first : first + "-" + QString::number(boards),
                         "--db", NewUrlOf(url), hex},
                        run, why),
                 qPrintable(why));
        QVERIFY2(run.exitCode == status, run.err.constData());
        QList<StoredResult> rows;
        DbError error;
        QVERIFY2(database->History({}, rows, error), qPrintable(error.text));
        QCOMPARE(rows.size(), boards);
        QSet<QString> stored;
        for (const StoredResult &row : rows) {
            QCOMPARE(row.record.result, result);
            QCOMPARE(row.record.status, status);
            stored << row.record.board;
        }
        QVERIFY(stored.contains(first + ":6234") && stored.contains(last + ":6234"));
    }

    // A database that cannot be opened ends the run before the board hears anything.
    void flashWithoutItsDatabase_data() { unreachable_data(); }
    void flashWithoutItsDatabase()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        SimProcess sim({"--ip", TestAddress(9, 141), "--idle-exit", "30"});
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        CliResult run;
        QString why;
        QVERIFY2(RunCli({"flash", "--no-config", "--ip", TestAddress(9, 141), "--db", url, "/nonexistent/any.hex"}, run, why),
                 qPrintable(why));
        QCOMPARE(run.exitCode, 7);
        QVERIFY2(run.err.contains(reason.toUtf8()) && !run.err.contains("hidden"), run.err.constData());
        QVERIFY(sim.transcript().isEmpty());
    }

    void recordsVerb_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("form"); // "", "--json", "--csv"
        for (const QString kind : {"sqlite", "postgresql"}) {
            for (const QString form : {"", "--json", "--csv"})
                QTest::newRow(qPrintable(kind + (form.isEmpty() ? ", the table" : ", " + form))) << kind << form;
        }
    }

    void recordsVerb()
    {
        QFETCH(QString, kind);
        QFETCH(QString, form);
        DatabaseUrl url;
        std::unique_ptr<Database> database = OpenNew(kind, url);
        if (!database)
            QSKIP(qPrintable(noServer_));
        DbError error;
        for (const StoredResult &row :
             {Result("127.34.0.1:6300", "2025-03-04T11:00:00.000Z", "failed", "02:00:5e:10:77:02", 17),
              Result("127.34.0.2:6234", "2025-03-04T10:30:00.000Z", "verified"),
              Result("127.34.0.1:6234", "2025-03-04T10:00:00.000Z", "verified")})
            QVERIFY2(database->InsertResult(row, error), qPrintable(error.text));
        database.reset();
        // The URL from a config file, as a station's config holds it.
        const QString config = files_.filePath(QString("records-%1.conf").arg(made_));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("db = " + NewUrlOf(url).toUtf8() + "\n");
        file.close();
        QStringList arguments{"records", "--config", config, "--board", "127.34.0.1", "-v"};
        if (!form.isEmpty())
            arguments << form;
        CliResult run;
        QString why;
        QVERIFY2(RunCli(arguments, run, why), qPrintable(why));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(!run.err.contains(PgServer::Password().toUtf8()) &&
                     !run.err.contains(QUrl::toPercentEncoding(PgServer::Password())),
                 run.err.constData());
        const QStringList lines = Lines(run.out);
        if (form == "--json") {
            QCOMPARE(lines.size(), 2);
            const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
            const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
            QCOMPARE(first.value("time").toString(), "2025-03-04T10:00:00.000Z");
            QCOMPARE(first.value("board").toString(), "127.34.0.1:6234");
            QVERIFY(!first.contains("serial") && !first.contains("mac") && !first.contains("reason"));
            QCOMPARE(first.value("boardCrc").toInt(-1), 23866);
            QCOMPARE(first.value("seconds").toDouble(), 7.125);
            QCOMPARE(first.value("bytes").toInt(), 524288);
            QCOMPARE(second.value("serial").type(), QJsonValue::Double);
            QCOMPARE(second.value("serial").toInt(), 17);
            QCOMPARE(second.value("result").toString(), "failed");
            QCOMPARE(second.value("status").toInt(), 3);
            QCOMPARE(second.value("reason").toString(), "no answer to READ_BOOT_INFO, 200 tries");
            QCOMPARE(second.value("mac").toString(), "02:00:5e:10:77:02");
            QVERIFY(!second.contains("boardCrc"));
        } else if (form == "--csv") {
            QCOMPARE(run.out.count("\r\n"), 3);
            QCOMPARE(lines.first(), "time,host,tool,board,mac,bootloader,file,bytes,fileBytes,sha256,format,crc,boardCrc,"
                                    "slices,serial,result,status,reason,attempts,seconds\r");
            QCOMPARE(lines.last(), "2025-03-04T11:00:00.000Z,line3-pc,0.1.0,127.34.0.1:6300,02:00:5e:10:77:02,1:a,"
                                   "\"release/fw, \"\"2.4\"\".hex\",524288,1497630," + QString(64, 'c') +
                                       ",hex,23866,,,17,failed,3,\"no answer to READ_BOOT_INFO, 200 tries\",1,7.125\r");
        } else {
            QCOMPARE(lines.size(), 4);
            QVERIFY2(lines[0].startsWith("TIME") && lines[0].contains("SERIAL"), qPrintable(lines[0]));
            QVERIFY2(lines[1].startsWith("2025-03-04T10:00:00.000Z  127.34.0.1:6234  -"), qPrintable(lines[1]));
            QVERIFY2(lines[2].contains(QRegularExpression("  17 +failed +3 +7\\.125 +release/fw, \"2\\.4\"\\.hex +no answer")),
                     qPrintable(lines[2]));
            QCOMPARE(lines[3], "2 results");
        }
    }

    void recordsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString db = "sqlite:" + QDir::tempPath() + "/tst-database-never-made.db";
        QTest::newRow("no --db") << QStringList{"records"} << 1 << "records: no --db URL given";
        QTest::newRow("a bad URL") << QStringList{"records", "--db", "mysql://u:hidden@h/db"} << 1
                                   << "--db: database URL 'mysql://u:***@h/db': not sqlite:PATH";
        QTest::newRow("--json and --csv") << QStringList{"records", "--db", db, "--json", "--csv"} << 1
                                          << "--json and --csv: one or the other";
        QTest::newRow("an argument") << QStringList{"records", "--db", db, "x.hex"} << 1
                                     << "records takes no arguments ('x.hex')";
        QTest::newRow("a bad board") << QStringList{"records", "--db", db, "--board", "127.34.0.300"} << 1
                                     << "--board 127.34.0.300: not A.B.C.D or A.B.C.D:PORT";
        QTest::newRow("a bad MAC") << QStringList{"records", "--db", db, "--mac", "02:00:5e:10:77"} << 1
                                   << "--mac 02:00:5e:10:77: not a MAC address";
        QTest::newRow("a bad time") << QStringList{"records", "--db", db, "--since", "yesterday"} << 1
                                    << "--since yesterday: not a date or time";
        QTest::newRow("a bad result") << QStringList{"records", "--db", db, "--result", "passed"} << 1
                                      << "--result passed: not one of verified, upgraded";
        QTest::newRow("--limit 0") << QStringList{"records", "--db", db, "--limit", "0"} << 1 << "--limit 0";
        QTest::newRow("--db twice") << QStringList{"records", "--db", "postgres://u:hidden@h/a", "--db",
                                                   "postgres://u:hidden@h/b"}
                                    << 1 << "--db given twice ('postgres://u:***@h/a', 'postgres://u:***@h/b')";
        QTest::newRow("no server") << QStringList{"records", "--db", "postgresql://u:hidden@127.0.0.1:1/db"} << 7
                                   << "postgresql://u:***@127.0.0.1:1/db: cannot connect: ";
        QTest::newRow("no folder") << QStringList{"records", "--db", "sqlite:" + QDir::tempPath() + "/tst-database-none/x.db"}
                                   << 7 << "cannot open: ";
    }

    void recordsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        CliResult run;
        QString why;
        QVERIFY2(RunCli(arguments, run, why), qPrintable(why));
        QCOMPARE(run.exitCode, status);
        QVERIFY2(run.err.startsWith("ostrelin-cli: error: "), run.err.constData());
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QVERIFY2(!run.err.contains("hidden"), run.err.constData());
        // With --json a usage error is a JSON end on standard output, as for every verb.
        if (!arguments.contains("--json"))
            QVERIFY(run.out.isEmpty());
        QVERIFY(!QFile::exists(QDir::tempPath() + "/tst-database-never-made.db"));
    }

    // Last but one: the server is stopped and started again.
    void serverGone()
    {
        if (!server_)
            QSKIP(qPrintable(noServer_));
        DatabaseUrl url;
        std::unique_ptr<Database> database = OpenNew("postgresql", url);
        DbError error;
        QVERIFY(database->InsertResult(Result("127.34.0.1:6234", "2025-03-04T09:00:00.000Z", "verified"), error));
        QString why;
        QVERIFY2(server_->Stop(why), qPrintable(why));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!database->InsertResult(Result("127.34.0.1:6234", "2025-03-04T09:01:00.000Z", "verified"), error));
            QCOMPARE(int(error.kind), int(DbError::Kind::Unavailable));
            QVERIFY2(error.text.startsWith(url.Shown() + ": "), qPrintable(error.text));
            QVERIFY2(!error.text.contains(PgServer::Password()), qPrintable(error.text));
        }
        // Bounded by the timeouts, far from a hang.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        // Back: the next call connects again.
        QVERIFY2(server_->Start(why), qPrintable(why));
        QVERIFY2(database->InsertResult(Result("127.34.0.1:6234", "2025-03-04T09:02:00.000Z", "verified"), error),
                 qPrintable(error.text));
        QList<StoredResult> rows;
        QVERIFY(database->History({}, rows, error));
        QCOMPARE(rows.size(), 2);
    }

    void passwords_data()
    {
        QTest::addColumn<bool>("inUrl");
        QTest::addColumn<QByteArray>("environment"); // PGPASSWORD
        QTest::addColumn<bool>("passFile"); // a ~/.pgpass line for the server
        QTest::addColumn<bool>("opens");
        QTest::newRow("in the URL") << true << QByteArray() << false << true;
        QTest::newRow("from PGPASSWORD") << false << PgServer::Password().toUtf8() << false << true;
        QTest::newRow("from the password file") << false << QByteArray() << true << true;
        QTest::newRow("none") << false << QByteArray() << false << false;
        QTest::newRow("a wrong one") << false << QByteArray("wrong") << false << false;
    }

    void passwords()
    {
        QFETCH(bool, inUrl);
        QFETCH(QByteArray, environment);
        QFETCH(bool, passFile);
        QFETCH(bool, opens);
        if (!server_)
            QSKIP(qPrintable(noServer_));
        const QString name = QString("case%1").arg(++made_);
        QString why;
        QVERIFY2(server_->CreateDatabase(name, why), qPrintable(why));
        DatabaseUrl url;
        QVERIFY(ParseDatabaseUrl(server_->Url(name, inUrl), url, why));
        if (environment.isEmpty())
            qunsetenv("PGPASSWORD");
        else
            qputenv("PGPASSWORD", environment);
        // libpq's ~/.pgpass, in a file of the test's own (never the machine user's).
        const QString pgpass = files_.filePath(QString("pgpass-%1").arg(made_));
        if (passFile) {
            QFile file(pgpass);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QString("127.0.0.1:%1:*:%2:%3\n")
                           .arg(QString::number(server_->Port()), PgServer::User(),
                                QString(PgServer::Password()).replace(':', "\\:"))
                           .toUtf8());
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        qputenv("PGPASSFILE", QFile::encodeName(pgpass));
        DbError error;
        const bool opened = bool(Database::Open(url, error));
        qunsetenv("PGPASSWORD");
        qunsetenv("PGPASSFILE");
        QCOMPARE(opened, opens);
        if (!opens) {
            QVERIFY2(error.text.contains("password"), qPrintable(error.text));
            QVERIFY2(!error.text.contains(PgServer::Password()), qPrintable(error.text));
        }
    }

    // A fleet of three boards and a silent one, the serial in the file's range or in a
    // gap after it: each board's flash holds its own serial, the serials consecutive
    // from --serial-first in board order; the silent board's serial is void and the next
    // run takes a new one.
    void serialsInBoards_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<quint32>("at");
        QTest::addColumn<int>("bytes");
        QTest::newRow("sqlite, in the file's range") << "sqlite" << quint32(0x9D000102) << 4;
        QTest::newRow("sqlite, in a gap, 3 bytes") << "sqlite" << quint32(0x9D002001) << 3;
        QTest::newRow("postgresql, in the file's range") << "postgresql" << quint32(0x9D0003FE) << 4;
    }

    void serialsInBoards()
    {
        QFETCH(quint32, at);
        QFETCH(int, bytes);
        OPEN_CASE_DATABASE(kind, url, database);
        QString why;
        QString hex;
        QVERIFY2(MakeFirmware(files_.path(), QString("serials-%1.hex").arg(made_), FirmwareBytes(1024, 7), 0x1D000000,
                              HexProducer::SrecCat, &hex, &why, 32),
                 qPrintable(why));
        HexImage file;
        QVERIFY2(ReadHexImage(hex, file, &why), qPrintable(why));
        const QString first = TestAddress(21, 141);
        const QString silent = TestAddress(24, 141);
        SimProcess sims({"--ip", first + "-23", "--erase-ms", "0"});
        SimProcess quiet({"--ip", silent, "--silent"});
        QVERIFY2(sims.start(), qPrintable(sims.errorString()));
        QVERIFY2(quiet.start(), qPrintable(quiet.errorString()));
        const QString report = files_.filePath(QString("serials-%1.jsonl").arg(made_));
        const QStringList serial{"--db", NewUrlOf(url), "--serial-at", QString("0x%1").arg(at, 0, 16),
                                 "--serial-bytes", QString::number(bytes), "--serial-first", "100",
                                 "--connect-timeout", "0.4", "--json", "--report", report};
        CliResult run;
        QVERIFY2(RunCli(QStringList{"flash", "--no-config", "--ip", first + "-24"} + serial + QStringList{hex}, run, why),
                 qPrintable(why));
        QVERIFY2(run.exitCode == 6, run.err.constData());
        const QList<QJsonObject> events = JsonLines(run.out, why);
        const QMap<QString, QJsonObject> finals = FinalEvents(events);
        QCOMPARE(finals.size(), 4);
        for (int b = 0; b < 4; ++b) {
            const QJsonObject final = finals.value(TestAddress(21 + b, 141) + ":6234");
            QCOMPARE(final.value("serial").toInt(), 100 + b);
            QCOMPARE(final.value("event").toString(), QString(b < 3 ? "verified" : "failed"));
        }
        const QJsonArray summary = events.last().value("boards").toArray();
        QCOMPARE(summary.size(), 4);
        for (int b = 0; b < 4; ++b)
            QCOMPARE(summary[b].toObject().value("serial").toInt(), 100 + b);

        // Run again, the silent board alone: a new serial, its last one still void.
        CliResult again;
        QVERIFY2(RunCli(QStringList{"flash", "--no-config", "--ip", silent} + serial + QStringList{hex}, again, why),
                 qPrintable(why));
        QVERIFY2(again.exitCode == 3, again.err.constData());
        QCOMPARE(FinalEvents(JsonLines(again.out, why)).value(silent + ":6234").value("serial").toInt(), 104);

        RawConnection raw(url);
        QStringList states;
        QVERIFY(raw.Exec("SELECT serial || ' ' || state FROM serials ORDER BY serial", &states));
        QCOMPARE(states, (QStringList{"100 programmed", "101 programmed", "102 programmed", "103 void", "104 void"}));
        QList<StoredResult> rows;
        DbError error;
        QVERIFY2(database->History({}, rows, error), qPrintable(error.text));
        QCOMPARE(rows.size(), 5);
        QMap<qint64, QString> stored;
        for (const StoredResult &row : rows)
            stored[row.serial.value_or(-1)] = row.record.board + " " + row.record.result;
        QCOMPARE(stored.value(100), first + ":6234 verified");
        QCOMPARE(stored.value(102), TestAddress(23, 141) + ":6234 verified");
        QCOMPARE(stored.value(103), silent + ":6234 failed");
        QCOMPARE(stored.value(104), silent + ":6234 failed");
        QFile lines(report);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QList<int> recorded;
        for (const QByteArray &line : lines.readAll().split('\n')) {
            if (!line.isEmpty())
                recorded << QJsonDocument::fromJson(line).object().value("serial").toInt(-1);
        }
        std::sort(recorded.begin(), recorded.end());
        QCOMPARE(recorded, (QList<int>{100, 101, 102, 103, 104}));

        QVERIFY(sims.stop());
        for (int b = 0; b < 3; ++b) {
            HexImage dump;
            QVERIFY2(sims.readDump(b, dump, &why), qPrintable(why));
            QVERIFY2(dump.bytes == WithSerial(file, at, bytes, quint64(100 + b)), qPrintable(sims.address(b)));
        }
    }

    // With --skip-current a board that holds its own image with the serial it gets is
    // left as it is: so only where the host knows its MAC (a board on an attached
    // segment, here in a pair of namespaces), which gives it its serial again; on
    // loopback it gets the next serial and is upgraded with it.
    void serialsSkipCurrent_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::newRow("MAC known") << true;
        QTest::newRow("loopback, no MAC") << false;
    }

    void serialsSkipCurrent()
    {
        QFETCH(bool, attached);
        if (attached && !CanUnshare({"-n"}))
            QSKIP("this machine refuses network namespaces (not root?): no board with a known MAC");
        NamespacePair net("serials");
        QString why;
        if (attached)
            QVERIFY2(net.Create(why), qPrintable(why));
        const QString board = attached ? QString("169.254.77.2") : TestAddress(25, 141);
        const QStringList simArguments{"--ip", board, "--erase-ms", "0"};
        SimProcess sim(attached ? QStringList{"netns", "exec", net.b, SimProcess::program()} + simArguments
                                : simArguments,
                       attached ? QString("ip") : SimProcess::program());
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QString hex;
        QVERIFY2(MakeFirmware(files_.path(), QString("skip-%1.hex").arg(made_), FirmwareBytes(2048, 3), 0x1D000000,
                              HexProducer::SrecCat, &hex, &why, 64),
                 qPrintable(why));
        const QString url = NewUrl("sqlite");
        CliOptions how;
        if (attached)
            how.program = "ip";
        const QStringList cli = attached ? QStringList{"netns", "exec", net.a, CliProgram()} : QStringList{};
        const QStringList arguments{"flash", "--no-config", "--json", "--ip", board, "--db", url, "--serial-at", "0x9D000010", hex};
        QStringList ends;
        for (const QStringList &extra : {QStringList{}, QStringList{"--skip-current"}}) {
            CliResult run;
            QVERIFY2(RunCli(cli + arguments + extra, run, why, how), qPrintable(why));
            QVERIFY2(run.exitCode == 0, run.err.constData());
            const QJsonObject final = FinalEvents(JsonLines(run.out, why)).value(board + ":6234");
            ends << final.value("event").toString() + " " + QString::number(final.value("serial").toInt());
        }
        QCOMPARE(ends, attached ? (QStringList{"verified 1", "unchanged 1"}) : (QStringList{"verified 1", "verified 2"}));
        DatabaseUrl parsed;
        QVERIFY(ParseDatabaseUrl(url, parsed, why));
        RawConnection raw(parsed);
        QStringList states;
        QVERIFY(raw.Exec("SELECT serial || ' ' || state || ' ' || COALESCE(mac, '-') FROM serials ORDER BY serial", &states));
        QCOMPARE(states, attached ? QStringList{QString("1 programmed ") + NamespacePair::MAC_B}
                                  : (QStringList{"1 programmed -", "2 programmed -"}));
        QVERIFY(sim.stop());
        HexImage dump;
        QVERIFY2(sim.readDump(dump, &why), qPrintable(why));
        QCOMPARE(int(dump.bytes.at(0x9D000010)), attached ? 1 : 2);
    }

    // Serial options that cannot be: a usage error naming the option, nothing sent.
    void serialsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("without --db") << QStringList{"--serial-at", "0x9D000000"} << "--serial-at needs --db URL";
        QTest::newRow("9 bytes") << QStringList{"--db", "DB", "--serial-at", "0x9D000000", "--serial-bytes", "9"}
                                 << "--serial-bytes 9: not a number of bytes from 1 to 8";
        QTest::newRow("outside the flash") << QStringList{"--db", "DB", "--serial-at", "0x9D500000"}
                                           << "--serial-at 0x9D500000: not in the application flash";
        QTest::newRow("past its end") << QStringList{"--db", "DB", "--serial-at", "0x9D4FFFFE"}
                                      << "--serial-at 0x9D4FFFFE: 4 bytes from there";
        QTest::newRow("a first serial too large")
            << QStringList{"--db", "DB", "--serial-at", "0x9D000000", "--serial-bytes", "1", "--serial-first", "256"}
            << "--serial-first 256: serial 256 does not fit in 1 bytes";
        QTest::newRow("a pool without --serial-at") << QStringList{"--db", "DB", "--serial-pool", "x"}
                                                    << "--serial-pool needs --serial-at ADDRESS";
        QTest::newRow("in the config file") << QStringList{"--config", "CONF"}
                                            << ".conf:3: --serial-at 0x9D500000: not in the application flash";
    }

    void serialsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const QString db = "sqlite:" + files_.filePath(QString("refused-%1.db").arg(++made_));
        arguments.replaceInStrings(QRegularExpression("^DB$"), db);
        const QString conf = files_.filePath(QString("refused-%1.conf").arg(made_));
        QFile config(conf);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(("db = " + db + "\n[flash]\nserial-at = 0x9D500000\n").toUtf8());
        config.close();
        if (arguments.contains("CONF"))
            arguments.replaceInStrings(QRegularExpression("^CONF$"), conf);
        else
            arguments.prepend("--no-config");
        SimProcess sim({"--ip", TestAddress(26, 141)});
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const QString hex = SmallHex("refused.hex");
        QVERIFY(!hex.isEmpty());
        CliResult run;
        QString why;
        QVERIFY2(RunCli(QStringList{"flash", "--ip", TestAddress(26, 141)} + arguments + QStringList{hex}, run, why),
                 qPrintable(why));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QVERIFY2(Fence(sim, why), qPrintable(why));
        QCOMPARE(sim.count("sent"), 0);
    }

    // A serial that cannot be taken (the pool's serials do not fit any more): that board
    // fails with 7 before anything of it is erased, and no board starts after it.
    void serialsExhausted_data() { Drivers(); }
    void serialsExhausted()
    {
        QFETCH(QString, kind);
        const QString url = NewUrl(kind);
        if (url.isEmpty())
            QSKIP(qPrintable(noServer_));
        const QString first = TestAddress(27, 141);
        SimProcess sims({"--ip", first + "-29", "--erase-ms", "0"});
        QVERIFY2(sims.start(), qPrintable(sims.errorString()));
        const QString hex = SmallHex("exhausted.hex");
        QVERIFY(!hex.isEmpty());
        CliResult run;
        QString why;
        QVERIFY2(RunCli({"flash", "--no-config", "--jobs", "1", "--ip", first + "-29", "--db", url, "--serial-at",
                         "0x9D000004", "--serial-bytes", "1", "--serial-first", "255", hex},
                        run, why),
                 qPrintable(why));
        QCOMPARE(run.exitCode, 7);
        // Each board's result line, the serial in it where it got one.
        const QStringList lines = Lines(run.err).filter(QRegularExpression("^127\\.[0-9.]+:6234: (verified|failed)"));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(first + ":6234: verified (status 0, ") && lines[0].endsWith(", serial 255)"),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(TestAddress(28, 141) + ":6234: failed: no serial from --db: ")
                     && lines[1].contains("exhausted") && lines[1].endsWith("(status 7, 0.0 s, CRC -)"),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(TestAddress(29, 141) + ":6234: failed: not started: ")
                     && lines[2].endsWith("(status 7, 0.0 s, CRC -)"),
                 qPrintable(lines[2]));
        // One board alone the same: 7, before it hears anything.
        CliResult alone;
        QVERIFY2(RunCli({"flash", "--no-config", "--ip", TestAddress(28, 141), "--db", url, "--serial-at", "0x9D000004",
                         "--serial-bytes", "1", hex},
                        alone, why),
                 qPrintable(why));
        QCOMPARE(alone.exitCode, 7);
        QVERIFY2(alone.err.contains("exhausted"), alone.err.constData());
        QVERIFY2(Fence(sims, why), qPrintable(why));
        QVERIFY(sims.count("sent", "ERASE_FLASH", 0) == 1);
        for (int b = 1; b < 3; ++b)
            QCOMPARE(sims.transcript(b).size(), 0);
    }

    void cleanupTestCase()
    {
        server_.reset();
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
