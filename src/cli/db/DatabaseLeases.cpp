/*
 * Board leases live in the leases table, which has one row per board because board is its key.
 * AcquireLease takes or renews a lease, RenewLease moves a held lease's expiry forward,
 * ReleaseLease drops it and LeaseHolder reads who holds it. Expiry times come from the dialect's
 * server-side clock expression, so stations on different hosts compare against one clock.
 */
#include "Database.h"

#include "BoardRecord.h"

#include <QSqlQuery>

bool Database::AcquireLease(const QString &board, const QString &station, qint64 ttlMs, bool &acquired,
                            DbError &error)
{
    if (!Ready(error))
        return false;
    // One statement, atomic in both databases: a new lease, the station's own renewed, or
    // an expired one taken over; a row comes back only when the lease is the station's.
    const QString now = dialect_.nowMs;
    QSqlQuery query(Connection());
    if (!Run(query,
             QString("INSERT INTO leases (board, station, expires_ms, taken_at) VALUES (?, ?, %1 + ?, ?) "
                     "ON CONFLICT (board) DO UPDATE SET station = excluded.station, expires_ms = excluded.expires_ms, "
                     "taken_at = excluded.taken_at "
                     "WHERE leases.station = excluded.station OR leases.expires_ms <= %1 RETURNING station")
                 .arg(now),
             {board, station, ttlMs, RecordTime(QDateTime::currentDateTimeUtc())}, error))
        return false;
    // When the DO UPDATE's WHERE is false, because another station holds an unexpired lease,
    // nothing is written and RETURNING yields no row. Example: station A's lease expires at 1000
    // and station B asks at 1200, so B takes it over and acquired is true.
    acquired = query.next();
    return true;
}

bool Database::RenewLease(const QString &board, const QString &station, qint64 ttlMs, bool &held, DbError &error)
{
    if (!Ready(error))
        return false;
    QSqlQuery query(Connection());
    if (!Run(query, QString("UPDATE leases SET expires_ms = %1 + ? WHERE board = ? AND station = ?").arg(dialect_.nowMs),
             {ttlMs, board, station}, error))
        return false;
    // Expiry is not checked here: a station's expired lease that no other station took over is
    // renewed too.
    held = query.numRowsAffected() == 1;
    return true;
}

bool Database::ReleaseLease(const QString &board, const QString &station, DbError &error)
{
    return Ready(error) && Run("DELETE FROM leases WHERE board = ? AND station = ?", {board, station}, error);
}

bool Database::LeaseHolder(const QString &board, QString &holder, DbError &error)
{
    if (!Ready(error))
        return false;
    QSqlQuery query(Connection());
    if (!Run(query, "SELECT station FROM leases WHERE board = ?", {board}, error))
        return false;
    // The holder is read whatever the expiry, so an expired row still names its station; with no
    // row the holder is empty.
    holder = query.next() ? query.value(0).toString() : QString();
    return true;
}
