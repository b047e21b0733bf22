/*
 * Keeps one database lease per board so that a single station flashes it at a time, and voids
 * serials left by stations that are gone. Open must succeed before leases mean anything; without
 * it, Take grants every board and the other calls do nothing. Every database call goes through
 * Call, which respects RecordRetry's backoff. Tick renews held leases, retries pending releases
 * and periodically voids abandoned serials.
 */
#include "SlotLeases.h"

#include "Database.h"
#include "RecordRetry.h"
#include "StationName.h"

SlotLeases::SlotLeases(RecordRetry &retry, std::function<void(const QString &)> say)
    : retry_(retry)
    , say_(std::move(say))
{}

SlotLeases::~SlotLeases() = default;

// Serials still assigned under this station's name from an earlier run are voided before any lease
// is taken; a failure there makes Open fail.
bool SlotLeases::Open(const QString &urlText, int ttlSeconds, QString &error)
{
    DatabaseUrl url;
    QString message;
    if (!ParseDatabaseUrl(urlText, url, message)) {
        error = "--db: " + message;
        return false;
    }
    DbError failed;
    std::unique_ptr<Database> database = Database::Open(url, failed);
    int voided = 0;
    if (!database || !database->VoidAbandoned(StationName(), voided, failed)) {
        error = "--db: " + failed.text;
        return false;
    }
    // The connect timeout is set only after the opening calls.
    database->SetConnectTimeout(RETRY_CONNECT_SECONDS);
    database_ = std::move(database);
    name_ = "--db " + url.Shown();
    self_ = StationName();
    // For example, 30 s gives 30000 ms.
    ttlMs_ = qint64(ttlSeconds) * 1000;
    return true;
}

bool SlotLeases::Call(const std::function<bool(QString &why)> &call, qint64 nowMs)
{
    // While retry_ says it is not due, no call is made, and the caller sees the same false as for
    // a failure.
    if (!retry_.Due(nowMs))
        return false;
    // While the database is thought to answer, a failure may be this connection's alone,
    // idle since a restart of the server: the second try is on a new one.
    const bool up = !retry_.Down();
    QString why;
    // A first success is enough. A failure while the database was already thought down is not
    // retried. Only the last try's reason reaches retry_.
    if (!call(why) && (!up || !call(why))) {
        retry_.Failed(name_, why, nowMs);
        return false;
    }
    retry_.Answered(nowMs);
    return true;
}

bool SlotLeases::Take(const QString &board, qint64 nowMs)
{
    if (!database_)
        return true;
    // operator[] creates an entry for a board not seen before.
    Lease &lease = leases_[board];
    // A lease that is only being released is acquired again rather than returned as held.
    if (lease.held && !lease.releasing)
        return true;
    bool acquired = false;
    QString holder;
    const bool answered = Call(
        [&](QString &why) {
            DbError error;
            // The holder is looked up only until the "left alone" message has been said once;
            // after that a refusal skips the lookup.
            if (database_->AcquireLease(board, self_, ttlMs_, acquired, error)
                && (acquired || lease.saidHeld || database_->LeaseHolder(board, holder, error)))
                return true;
            why = database_->Why(error);
            return false;
        },
        nowMs);
    // An unanswered call refuses the board for now, and its entry stays in the map.
    if (!answered)
        return false;
    if (acquired) {
        lease = Lease{true, false, false, nowMs};
        return true;
    }
    if (!lease.saidHeld) {
        lease.saidHeld = true;
        say_(QString("%1 is being flashed by %2: left alone").arg(board, holder.isEmpty() ? "another station" : holder));
    }
    return false;
}

bool SlotLeases::GiveUp(const QString &board, qint64 nowMs)
{
    return Call(
        [&](QString &why) {
            DbError error;
            if (database_->ReleaseLease(board, self_, error))
                return true;
            why = database_->Why(error);
            return false;
        },
        nowMs);
}

void SlotLeases::Tick(qint64 nowMs)
{
    if (!database_)
        return;
    // The loop stops once retry_ is no longer due, for example after a failed call, and leaves the
    // rest for a later tick.
    for (auto it = leases_.begin(); it != leases_.end() && retry_.Due(nowMs);) {
        Lease &lease = it->second;
        if (lease.releasing) {
            // A pending release is retried on each tick; its entry is erased only once the release
            // goes through.
            it = GiveUp(it->first, nowMs) ? leases_.erase(it) : std::next(it);
            continue;
        }
        // Renewal comes at a third of the lease time: with 30000 ms, every 10000 ms.
        if (lease.held && nowMs - lease.renewedMs >= ttlMs_ / 3) {
            bool held = false;
            const bool answered = Call(
                [&](QString &why) {
                    DbError error;
                    if (database_->RenewLease(it->first, self_, ttlMs_, held, error))
                        return true;
                    why = database_->Why(error);
                    return false;
                },
                nowMs);
            if (answered) {
                // renewedMs moves only when the database answered, so a failed renewal is tried
                // again on the next tick.
                lease.renewedMs = nowMs;
                // The entry stays with held false, so a later Take tries to acquire the lease
                // anew.
                if (!held) {
                    lease.held = false;
                    say_(QString("warning: %1: its lease ran out before it was renewed and another station may "
                                 "hold it now")
                             .arg(it->first));
                }
            }
        }
        ++it;
    }
    // Serials that a station gone left assigned become void once their leases run out.
    if (nowMs - voidedMs_ >= ttlMs_ && retry_.Due(nowMs)) {
        // voidedMs_ moves before the call, so a failed void waits a full lease time before the
        // next try.
        voidedMs_ = nowMs;
        Call(
            [&](QString &why) {
                DbError error;
                int voided = 0;
                // No name of its own here: this run's assigned serials are under live leases.
                if (database_->VoidAbandoned(QString(), voided, error))
                    return true;
                why = database_->Why(error);
                return false;
            },
            nowMs);
    }
}

void SlotLeases::Release(const QString &board, qint64 nowMs)
{
    const auto it = leases_.find(board);
    // Only a held lease is released; entries that were never acquired stay in the map.
    if (!database_ || it == leases_.end() || !it->second.held)
        return;
    it->second.releasing = true;
    // If the release fails, `releasing` stays set and Tick retries it.
    if (GiveUp(board, nowMs))
        leases_.erase(it);
}

void SlotLeases::ReleaseAll(qint64 nowMs)
{
    // Each entry reached is erased whether or not its release went through; once retry_ is not
    // due, the remaining entries stay in the map unreleased.
    for (auto it = leases_.begin(); it != leases_.end() && database_ && retry_.Due(nowMs);) {
        if (it->second.held)
            GiveUp(it->first, nowMs);
        it = leases_.erase(it);
    }
}
