// What a row of the factory's database costs: one result row (InsertResult, committed)
// and one serial's take + mark programmed, on SQLite (a file in a temporary folder, opened
// as the tool opens it) and on PostgreSQL over loopback (a server of this program's own),
// the two interleaved call by call so that the machine's load falls on both alike.
//
//   ostrelin-db-rows [ROWS]       measures ROWS calls of each kind (default 300, 10..5000)
//                                 and prints, per database and kind, the median and the
//                                 95th percentile in ms; the last line for scripts:
//     sqlite row M.MMM ms (p95 P.PPP), serial M.MMM ms (p95 P.PPP), open M.MMM ms (p95 P.PPP);
//     postgresql row ..., serial ..., open ...
//                                 ("open": Database::Open of the existing database, as each
//                                 board's process does at its start)
//   ostrelin-db-rows --serve DIR  starts a server with a database "station", writes
//                                 DIR/url (the URL without its password) and DIR/pgpass
//                                 (mode 0600, for PGPASSFILE), prints "ready", and stops the
//                                 server when its standard input ends.
#include "BoardRecord.h"
#include "Database.h"
#include "PgServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A verified board's row as a station writes it.
StoredResult Row(int i)
{
    StoredResult row;
    BoardRecord &r = row.record;
    r = NewBoardRecord();
    r.board = QString("127.39.%1.%2:6234").arg(i / 250).arg(i % 250 + 1);
    r.mac = QString("02:00:00:00:%1:%2").arg(i / 256, 2, 16, QChar('0')).arg(i % 256, 2, 16, QChar('0'));
    r.bootloader = "1:a";
    r.firmware.file = "/srv/firmware/release-2.4.hex";
    r.firmware.fileBytes = 1497630;
    r.firmware.dataBytes = 524288;
    r.firmware.sha256 = QString(64, 'c');
    r.firmware.crc = 23866;
    r.boardCrc = 23866;
    r.slices = 8;
    r.result = "verified";
    r.seconds = 7.125;
    row.serial = 1000 + i;
    return row;
}

struct Target
{
    QString name;
    QString url;
    std::unique_ptr<Database> db;
    std::vector<double> openMs;
    std::vector<double> rowMs;
    std::vector<double> serialMs;
};

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // The nearest rank: a value that was measured.
    const size_t rank = size_t(std::max(1.0, std::ceil(p * values.size())));
    return values[std::min(rank, values.size()) - 1];
}

bool Fail(const QString &what)
{
    std::fprintf(stderr, "ostrelin-db-rows: %s\n", qPrintable(what));
    return false;
}

std::unique_ptr<Database> OpenUrl(const QString &text)
{
    DatabaseUrl url;
    QString why;
    if (!ParseDatabaseUrl(text, url, why)) {
        Fail(why);
        return nullptr;
    }
    DbError error;
    std::unique_ptr<Database> db = Database::Open(url, error);
    if (!db)
        Fail(error.text);
    return db;
}

// One timed call; false with the error shown.
template <typename Call> bool Timed(std::vector<double> &ms, Call call)
{
    DbError error;
    QElapsedTimer timer;
    timer.start();
    const bool ok = call(error);
    ms.push_back(timer.nsecsElapsed() / 1e6);
    return ok || Fail(error.text);
}

bool Measure(Target &t, int i)
{
    // A board's process opens the database once, at its start: a connection of its own,
    // the schema checked.
    QElapsedTimer timer;
    timer.start();
    if (!OpenUrl(t.url))
        return false;
    t.openMs.push_back(timer.nsecsElapsed() / 1e6);
    if (!Timed(t.rowMs, [&](DbError &e) { return t.db->InsertResult(Row(i), e); }))
        return false;
    return Timed(t.serialMs, [&](DbError &e) {
        SerialRequest request;
        request.pool = "bench";
        request.first = 1000;
        request.mac = Row(i).record.mac;
        request.board = Row(i).record.board;
        request.station = "bench-station";
        TakenSerial taken;
        return t.db->TakeSerial(request, taken, e) && t.db->MarkProgrammed(request.pool, taken.serial, e);
    });
}

QString Figures(const std::vector<double> &ms)
{
    return QString::asprintf("%.3f ms (p95 %.3f)", Percentile(ms, 0.5), Percentile(ms, 0.95));
}

int MeasureAll(int rows)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return Fail("no temporary folder: " + folder.errorString()), 1;
    PgServer server;
    QString why;
    if (!server.Start(why) || !server.CreateDatabase("bench", why))
        return Fail("the PostgreSQL server: " + why), 1;
    std::vector<Target> targets(2);
    targets[0].name = "sqlite";
    targets[0].url = "sqlite:" + folder.filePath("records.db");
    targets[1].name = "postgresql";
    targets[1].url = server.Url("bench");
    for (Target &t : targets)
        if (!(t.db = OpenUrl(t.url)))
            return 1;
    // A few calls first, so that neither pays for its first statements' preparation.
    for (int i = 0; i < 5; ++i)
        for (Target &t : targets)
            if (!Measure(t, rows + i))
                return 1;
    for (Target &t : targets) {
        t.openMs.clear();
        t.rowMs.clear();
        t.serialMs.clear();
    }
    for (int i = 0; i < rows; ++i)
        for (Target &t : targets)
            if (!Measure(t, i))
                return 1;
    QStringList summary;
    for (Target &t : targets) {
        QList<StoredResult> stored;
        DbError error;
        if (!t.db->History(HistoryFilter{}, stored, error))
            return Fail(error.text), 1;
        if (stored.size() != rows + 5)
            return Fail(QString("%1 holds %2 rows, not %3").arg(t.name).arg(stored.size()).arg(rows + 5)), 1;
        std::printf("%-11s result row     %s\n", qPrintable(t.name), qPrintable(Figures(t.rowMs)));
        std::printf("%-11s take + mark    %s\n", qPrintable(t.name), qPrintable(Figures(t.serialMs)));
        std::printf("%-11s open           %s\n", qPrintable(t.name), qPrintable(Figures(t.openMs)));
        summary << QString("%1 row %2, serial %3, open %4")
                       .arg(t.name, Figures(t.rowMs), Figures(t.serialMs), Figures(t.openMs));
    }
    std::printf("%s\n", qPrintable(summary.join("; ")));
    targets.clear();
    if (!server.Stop(why))
        return Fail("the PostgreSQL server did not stop: " + why), 1;
    return 0;
}

// A password as a pgpass line holds it: ':' and '\' escaped.
QString PgpassField(QString text)
{
    return text.replace("\\", "\\\\").replace(":", "\\:");
}

int Serve(const QString &dir)
{
    PgServer server;
    QString why;
    if (!server.Start(why) || !server.CreateDatabase("station", why))
        return Fail("the PostgreSQL server: " + why), 1;
    QFile pgpass(QDir(dir).filePath("pgpass"));
    QFile url(QDir(dir).filePath("url"));
    if (!pgpass.open(QIODevice::WriteOnly) ||
        !pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        pgpass.write(QString("127.0.0.1:%1:*:%2:%3\n")
                         .arg(server.Port())
                         .arg(server.User(), PgpassField(server.Password()))
                         .toUtf8()) < 0 ||
        !url.open(QIODevice::WriteOnly) || url.write(server.Url("station", false).toUtf8() + "\n") < 0)
        return Fail(dir + ": cannot write the URL and the password file"), 1;
    pgpass.close();
    url.close();
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    if (!server.Stop(why))
        return Fail("the PostgreSQL server did not stop: " + why), 1;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--serve")
        return Serve(args[1]);
    bool ok = args.isEmpty();
    const int rows = ok ? 300 : args[0].toInt(&ok);
    if (args.size() > 1 || !ok || rows < 10 || rows > 5000) {
        std::fprintf(stderr, "usage: ostrelin-db-rows [ROWS 10..5000] | --serve DIR\n");
        return 1;
    }
    return MeasureAll(rows);
}
