/*
 * Serial numbers are handed out from named pools, and each one's state is tracked in the serials
 * table. A serial is 'assigned' when TakeSerial gives it out, then becomes 'programmed' through
 * MarkProgrammed or 'void' through Void or VoidAbandoned. TakeSerial works inside a
 * Database::Transaction: it first returns a non-void serial already held for the board's MAC, and
 * otherwise draws the next value from the pool's counter row. SetSerialState is the single-row
 * update shared by MarkProgrammed and Void, each of which supplies its own refusal text.
 */
#include "Database.h"

#include "BoardRecord.h"
#include "DatabaseTransaction.h"

#include <QSqlQuery>

#include <limits>

namespace {

QString Now()
{
    return RecordTime(QDateTime::currentDateTimeUtc());
}

// The serials below this fit `bytes` bytes; 8 bytes: what a signed 64-bit column holds.
qint64 SerialLimit(int bytes)
{
    // Example: 2 bytes gives 1 << 16 = 65536, so serials 0 to 65535 fit; at 8 bytes that shift
    // would overflow, so the largest qint64 is the bound instead.
    return bytes >= 8 ? std::numeric_limits<qint64>::max() : qint64(1) << (8 * bytes);
}

} // namespace

bool Database::TakeSerial(const SerialRequest &request, TakenSerial &taken, DbError &error)
{
    if (request.bytes < 1 || request.bytes > 8 || request.first < 0 || request.first >= SerialLimit(request.bytes)) {
        error.kind = DbError::Kind::Refused;
        Fail("refused",
             QString("serial pool '%1': a first serial %2 in %3 bytes").arg(request.pool).arg(request.first).arg(
                 request.bytes),
             error);
        return false;
    }
    if (!Ready(error))
        return false;
    Transaction transaction(*this);
    if (!transaction.Begin(error))
        return false;
    // If a board with this MAC already holds a non-void serial in this pool, it gets that one back
    // (the latest by id) instead of a new one.
    if (!request.mac.isEmpty()) {
        QSqlQuery held(Connection());
        if (!Run(held,
                 "SELECT serial, state FROM serials WHERE pool = ? AND mac = ? AND state <> 'void' "
                 "ORDER BY id DESC LIMIT 1",
                 {request.pool, request.mac}, error))
            return false;
        if (held.next()) {
            const qint64 serial = held.value(0).toLongLong();
            const bool assigned = held.value(1).toString() == "assigned";
            // This releases the result set before another statement runs on the same connection.
            held.finish();
            // Taken over from an earlier attempt: the board's lease is this station's now.
            if (assigned && !Run("UPDATE serials SET board = ?, station = ? WHERE pool = ? AND serial = ?",
                                 {request.board, request.station, request.pool, serial}, error))
                return false;
            if (!transaction.Commit(error))
                return false;
            taken = TakenSerial{serial, true};
            return true;
        }
    }
    qint64 serial = 0;
    {
        // The pool's row is the lock: PostgreSQL holds it from this UPDATE to the commit;
        // SQLite holds its write lock since BEGIN IMMEDIATE.
        QSqlQuery next(Connection());
        // The INSERT creates the pool at `first` only if the pool is new. The UPDATE then raises a
        // counter that is below `first` up to `first`, adds one, and returns the value before the
        // increment. Example: a new pool with first 100 gives serial 100 and leaves next at 101,
        // while a pool already at 150 gives 150.
        if (!Run("INSERT INTO serial_pools (pool, next_serial) VALUES (?, ?) ON CONFLICT (pool) DO NOTHING",
                 {request.pool, request.first}, error) ||
            !Run(next,
                 "UPDATE serial_pools SET next_serial = CASE WHEN next_serial < ? THEN ? ELSE next_serial END + 1 "
                 "WHERE pool = ? RETURNING next_serial - 1",
                 {request.first, request.first, request.pool}, error))
            return false;
        if (!next.next()) {
            error.kind = DbError::Kind::Refused;
            Fail("refused", QString("serial pool '%1' has no row").arg(request.pool), error);
            return false;
        }
        serial = next.value(0).toLongLong();
        next.finish();
    }
    // Returning here leaves the transaction uncommitted, so its destructor rolls back the
    // counter's increment and the pool stays at this serial.
    if (serial >= SerialLimit(request.bytes)) {
        error.kind = DbError::Kind::Exhausted;
        Fail("refused",
             QString("serial pool '%1' is exhausted: its next serial %2 does not fit %3 bytes")
                 .arg(request.pool)
                 .arg(serial)
                 .arg(request.bytes),
             error);
        return false;
    }
    // The MAC is stored as NULL when none is known, and SetSerialMac can fill it in later.
    if (!Run("INSERT INTO serials (pool, serial, mac, board, station, state, assigned_at) "
             "VALUES (?, ?, ?, ?, ?, 'assigned', ?)",
             {request.pool, serial, request.mac.isEmpty() ? QVariant(QVariant::String) : QVariant(request.mac),
              request.board, request.station, Now()},
             error) ||
        !transaction.Commit(error))
        return false;
    taken = TakenSerial{serial, false};
    return true;
}

bool Database::MarkProgrammed(const QString &pool, qint64 serial, DbError &error)
{
    // A serial voided meanwhile (its lease ran out) is in the board all the same: the
    // record says so; it was never handed to another.
    return SetSerialState(pool, serial, "programmed", "programmed_at", "", QString("no serial %1 in pool '%2'").arg(serial).arg(pool),
                          error);
}

bool Database::SetSerialMac(const QString &pool, qint64 serial, const QString &mac, DbError &error)
{
    // The mac IS NULL condition keeps any MAC already recorded; matching no row still counts as
    // success.
    return Ready(error)
           && Run("UPDATE serials SET mac = ? WHERE pool = ? AND serial = ? AND mac IS NULL", {mac, pool, serial}, error);
}

bool Database::Void(const QString &pool, qint64 serial, DbError &error)
{
    // The extra condition makes the update match nothing for a programmed serial, and matching
    // nothing is refused.
    return SetSerialState(pool, serial, "void", "voided_at", " AND state <> 'programmed'",
                          QString("serial %1 of pool '%2' is programmed or was never taken").arg(serial).arg(pool),
                          error);
}

bool Database::SetSerialState(const QString &pool, qint64 serial, const char *state, const char *timeColumn,
                              const char *condition, const QString &refusal, DbError &error)
{
    if (!Ready(error))
        return false;
    QSqlQuery query(Connection());
    // state, timeColumn and condition are spliced into the SQL as text, and only the values are
    // bound. Exactly one row must change; otherwise the caller's refusal text is reported.
    if (!Run(query,
             QString("UPDATE serials SET state = '%1', %2 = ? WHERE pool = ? AND serial = ?%3")
                 .arg(state, timeColumn, condition),
             {Now(), pool, serial}, error))
        return false;
    if (query.numRowsAffected() == 1)
        return true;
    error.kind = DbError::Kind::Refused;
    Fail("refused", refusal, error);
    return false;
}

bool Database::VoidAbandoned(const QString &station, int &voided, DbError &error)
{
    if (!Ready(error))
        return false;
    QSqlQuery query(Connection());
    // This voids every assigned serial of this station, plus any assigned serial whose board has
    // no unexpired lease held by the station that took it.
    if (!Run(query,
             QString("UPDATE serials SET state = 'void', voided_at = ? WHERE state = 'assigned' AND (station = ? OR "
                     "NOT EXISTS (SELECT 1 FROM leases WHERE leases.board = serials.board AND "
                     "leases.station = serials.station AND leases.expires_ms > %1))")
                 .arg(dialect_.nowMs),
             {Now(), station}, error))
        return false;
    voided = query.numRowsAffected();
    return true;
}
