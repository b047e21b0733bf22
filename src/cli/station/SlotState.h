#pragma once

#include <QtGlobal>

// When a slot's board counts as gone. Any answer from the slot's address, however late,
// is presence; a board has gone only once it has been silent for GONE_POLLS poll
// intervals and at least GONE_MIN_MS. A slot whose board is done is watched more often
// than a waiting one is polled (WATCH_ASKS requests within that silence), so that only a
// board that has gone, not a lossy or slow link, stays silent that long.
struct PresenceRule
{
    static constexpr int GONE_POLLS = 3;
    static constexpr qint64 GONE_MIN_MS = 1500;
    static constexpr int WATCH_ASKS = 30;
    static constexpr int WATCH_MIN_MS = 50;

    int pollMs = 500;

    qint64 GoneAfterMs() const;
    // How often a done slot is asked: WATCH_ASKS times within GoneAfterMs, no more often
    // than every WATCH_MIN_MS and no less often than a waiting slot.
    int WatchMs() const;
};

// One slot of the fixture between boards: waiting for one, working on it (its job owns
// the board), or done with it until it has left. A board that stays after its job is
// never flashed twice: it has left only once the presence rule says so. Pure logic; the
// times are the station's clock in ms.
class SlotState
{
public:
    enum class Phase { Waiting, Working, Done };

    explicit SlotState(PresenceRule rule = PresenceRule{})
        : goneAfterMs_(rule.GoneAfterMs())
    {}

    // What an answer or a poll asks for.
    enum class Step {
        None,
        StartJob, // a board answered in a waiting slot
        Left,     // the board that was done has left: the slot waits again
    };

    Phase phase() const { return phase_; }
    // The slot is polled while no job owns its board.
    bool Polled() const { return phase_ != Phase::Working; }

    // The slot's board answered, at `nowMs`.
    Step Heard(qint64 nowMs);
    // A poll of the slot is due: whether its done board has been silent long enough to
    // have gone.
    Step Check(qint64 nowMs);
    // A job took the board (after StartJob, when the station starts one).
    void JobStarted();
    // The job ended, whatever its result: the board, there until now, is done until it leaves.
    void JobEnded(qint64 nowMs);

private:
    const qint64 goneAfterMs_;
    Phase phase_ = Phase::Waiting;
    qint64 lastHeardMs_ = 0;
};
