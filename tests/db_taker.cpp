// Takes serials as a station does, for the database test: a lease on a board of its
// own, a serial, the serial marked programmed, the lease released; a line on standard
// output for each step. With --hold it keeps the last serial assigned and waits for its
// kill. Usage: ostrelin-db-taker URL STATION COUNT [--hold]
#include "Database.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

int Failed(const DbError &error)
{
    std::fprintf(stderr, "ostrelin-db-taker: %s\n", qPrintable(error.text));
    return 7;
}

void Say(const char *what, qint64 serial)
{
    std::printf("%s %lld\n", what, static_cast<long long>(serial));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: ostrelin-db-taker URL STATION COUNT [--hold]\n");
        return 1;
    }
    DatabaseUrl url;
    DbError error;
    if (!ParseDatabaseUrl(arguments[1], url, error.text))
        return Failed(error);
    const QString station = arguments[2];
    const int count = arguments[3].toInt();
    const bool hold = arguments.contains("--hold");
    const std::unique_ptr<Database> database = Database::Open(url, error);
    if (!database)
        return Failed(error);
    int voided = 0;
    if (!database->VoidAbandoned(station, voided, error))
        return Failed(error);
    Say("voided", voided);
    for (int i = 0; i < count; ++i) {
        const QString board = QString("%1/%2").arg(station).arg(i);
        bool leased = false;
        if (!database->AcquireLease(board, station, 60000, leased, error))
            return Failed(error);
        if (!leased) {
            std::fprintf(stderr, "ostrelin-db-taker: %s is leased by another station\n", qPrintable(board));
            return 3;
        }
        SerialRequest request;
        request.board = board;
        request.station = station;
        TakenSerial taken;
        if (!database->TakeSerial(request, taken, error))
            return Failed(error);
        Say("taken", taken.serial);
        if (hold && i == count - 1) {
            // Assigned, never programmed: the test kills this process here.
            char byte = 0;
            while (::read(STDIN_FILENO, &byte, 1) > 0) {
            }
            return 0;
        }
        if (!database->MarkProgrammed(request.pool, taken.serial, error) ||
            !database->ReleaseLease(board, station, error))
            return Failed(error);
        Say("programmed", taken.serial);
    }
    return 0;
}
