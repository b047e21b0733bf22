#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

class Database;
class RecordRetry;

// The slots' boards leased in the factory's database (--db), so that stations sharing it,
// on one host or many, never flash one board at once. A board is leased before its job
// starts and held, renewed on the station's tick, while it stays in the slot: its job and
// the stay after it, since another station polling the same slot would otherwise take the
// board up again as soon as the result is in. It is given up once it has left, and at the
// station's end; a station that dies frees its boards when their time to live runs out.
// A database that does not answer starts no board; the retry says so and sets the pace.
// Without a database every board is the station's. Main thread.
class SlotLeases
{
public:
    static constexpr int DEFAULT_TTL_SECONDS = 60;

    // `say` gets each line without the program's name, as RecordRetry's.
    SlotLeases(RecordRetry &retry, std::function<void(const QString &line)> say);
    ~SlotLeases();
    SlotLeases(const SlotLeases &) = delete;
    SlotLeases &operator=(const SlotLeases &) = delete;

    // A connection of its own to the URL, leases of `ttlSeconds`; the serials that stations
    // gone (this one's earlier run too) left assigned are voided. False with `error`.
    bool Open(const QString &urlText, int ttlSeconds, QString &error);

    // Whether `board` ("ADDRESS:PORT") may be started now: its lease is this station's.
    // One that another station holds is said once per slot, until this station has it.
    bool Take(const QString &board, qint64 nowMs);
    // Renews the leases a third of their time old; abandoned serials voided once a time to live.
    void Tick(qint64 nowMs);
    // The board has left its slot: its lease given up (on a later tick if it cannot be now).
    void Release(const QString &board, qint64 nowMs);
    // The station's end: every lease given up, once each, where the database answers.
    void ReleaseAll(qint64 nowMs);

private:
    struct Lease
    {
        bool held = false;
        bool releasing = false; // the board has left; the release failed
        bool saidHeld = false;  // another station's hold on it was said
        qint64 renewedMs = 0;
    };
    // Runs a call on the database; a failure is the retry's to say and pace.
    bool Call(const std::function<bool(QString &why)> &call, qint64 nowMs);
    bool GiveUp(const QString &board, qint64 nowMs);

    RecordRetry &retry_;
    const std::function<void(const QString &)> say_;
    std::unique_ptr<Database> database_;
    QString name_;  // "--db URL", the password masked
    QString self_;  // this station's name in the leases
    qint64 ttlMs_ = qint64(DEFAULT_TTL_SECONDS) * 1000;
    qint64 voidedMs_ = 0;
    std::map<QString, Lease> leases_;
};
