#pragma once

#include "DatabaseUrl.h"
#include "DbError.h"
#include "SqlDialect.h"
#include "StoredResult.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class QSqlDatabase;
class QSqlQuery;

// How long a call may wait for a database that is gone or busy.
struct DatabaseTimeouts
{
    int connectSeconds = 5;   // PostgreSQL: to connect
    int statementMs = 10000;  // PostgreSQL: per statement (a lock waited for included)
    int busyMs = 10000;       // SQLite: for another process's write lock
};

// A run that tries again on its event loop (a station, a fleet) waits this long for each
// new connection instead.
constexpr int RETRY_CONNECT_SECONDS = 2;

// What TakeSerial() is asked.
struct SerialRequest
{
    QString pool = QStringLiteral("default");
    qint64 first = 1; // a new pool's first serial
    int bytes = 4;    // 1..8: the serials that fit are below 2^(8 * bytes)
    QString mac;      // empty: not known, the board always gets a new serial
    QString board;    // "ADDRESS:PORT"
    QString station;  // who takes it: the name its leases carry
};

struct TakenSerial
{
    qint64 serial = 0;
    bool again = false; // the board's MAC held it already
};

// The factory's database: one connection of its own (several can live in one process),
// opened on one thread and used there. Every call returns false with `error` filled
// instead of throwing or waiting beyond the timeouts; after a lost connection the next
// call connects again, so that a caller can retry with a back-off.
//
// A station leases a board (AcquireLease) before it takes the board's serial and holds
// the lease, renewed, until it has marked the serial programmed or void: an assigned
// serial whose station holds no live lease on its board any more is abandoned, and
// VoidAbandoned() voids it. A serial is handed out once only.
class Database
{
public:
    // Connects, sets SQLite up (the file created, WAL, a busy timeout) and brings the
    // schema to SCHEMA_VERSION; nullptr with the error otherwise (NewerSchema for a
    // database that a newer Ostrelin wrote).
    static std::unique_ptr<Database> Open(const DatabaseUrl &url, DbError &error,
                                          const DatabaseTimeouts &timeouts = {});
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const DatabaseUrl &Url() const { return url_; }
    // For the connections made after this one: a run that retries on its event loop
    // waits less for each.
    void SetConnectTimeout(int seconds) { timeouts_.connectSeconds = seconds; }
    // The error's text without the URL it starts with, for a line that names it already.
    QString Why(const DbError &error) const;

    // One row of `results`, committed when this returns true.
    bool InsertResult(const StoredResult &result, DbError &error);
    // The rows that `filter` lets through, oldest first.
    bool History(const HistoryFilter &filter, QList<StoredResult> &rows, DbError &error);

    // In one transaction: the serial of the pool that the request's MAC holds already
    // (not void), or else the pool's next one (the pool starting at `first`), assigned to
    // the board. Exhausted when the next serial does not fit `bytes`.
    bool TakeSerial(const SerialRequest &request, TakenSerial &taken, DbError &error);
    bool MarkProgrammed(const QString &pool, qint64 serial, DbError &error);
    // The board's MAC, learnt after its serial was taken, for a serial that has none yet:
    // the board gets the serial again next time.
    bool SetSerialMac(const QString &pool, qint64 serial, const QString &mac, DbError &error);
    // An assigned serial that went into no board: void, never handed out again.
    bool Void(const QString &pool, qint64 serial, DbError &error);
    // Voids the assigned serials of `station` (an earlier run of it that died) and those
    // whose station holds no live lease on their board; `voided` counts them.
    bool VoidAbandoned(const QString &station, int &voided, DbError &error);

    // `acquired`: no live lease of another station holds the board, and now `station`'s
    // does, for `ttlMs` from now by the database's clock (an expired one is taken over).
    bool AcquireLease(const QString &board, const QString &station, qint64 ttlMs, bool &acquired, DbError &error);
    // `held`: the lease is still the station's, now for `ttlMs` more.
    bool RenewLease(const QString &board, const QString &station, qint64 ttlMs, bool &held, DbError &error);
    // `holder`: the station whose lease holds the board, live or not; empty for none.
    bool LeaseHolder(const QString &board, QString &holder, DbError &error);
    // Gives the board up if the station holds it.
    bool ReleaseLease(const QString &board, const QString &station, DbError &error);

private:
    class Transaction;

    Database(const DatabaseUrl &url, const DatabaseTimeouts &timeouts);
    bool Connect(DbError &error);
    bool Migrate(DbError &error);
    bool Ready(DbError &error);
    QSqlDatabase Connection() const;
    // Prepares `sql`, binds `values` in order and runs it; false with the error, whose
    // kind tells a lost connection from a refusal.
    bool Run(QSqlQuery &query, const QString &sql, const QVariantList &values, DbError &error);
    bool Run(const QString &sql, const QVariantList &values, DbError &error);
    void Fail(const QString &what, const QString &why, DbError &error);
    // The serial's state and its time set, where `condition` (" AND ...") holds;
    // Refused with `refusal` when no row is.
    bool SetSerialState(const QString &pool, qint64 serial, const char *state, const char *timeColumn,
                        const char *condition, const QString &refusal, DbError &error);

    const DatabaseUrl url_;
    const SqlDialect &dialect_;
    DatabaseTimeouts timeouts_;
    const QString connection_; // the Qt connection's name, this object's own
    bool broken_ = false;      // a call failed: check the connection before the next
};
