#pragma once

#include "BoardFirmware.h"
#include "CliOptions.h"
#include "Console.h"
#include "EventLoop.h"
#include "FleetBoard.h"
#include "QtLoop.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class BoardSerials;
class QElapsedTimer;
struct PoolJob;

// The boards' jobs of a fleet or a station, each a BoardRun over its own port on one
// event loop in this process: started when the owner's rule says, their attempts, the
// watchdog at each tick, a stop signal for those at work, the events of each told to
// the owner as its JSON reporter makes them (never parsed back). The owner keeps the
// boards (by index, from 0 to `boards` - 1) and its rule; a board's FleetBoard outlives
// its job. A board's job may be started again once it is over (the next board in a
// station's slot). Main thread.
class JobPool
{
public:
    struct Hooks
    {
        // Each JSON event of a board's run, its FleetBoard already told of it.
        std::function<void(int board, FleetBoard &state, const QJsonObject &event)> event;
        // The board's result is known (its final event): once per job.
        std::function<void(int board)> ended;
        // The job is no longer at work.
        std::function<void(int board)> over;
        // After the events of a pass of the loop were handed over.
        std::function<void()> passed;
    };

    JobPool(int boards, const QElapsedTimer &clock, Hooks hooks);
    ~JobPool();
    JobPool(const JobPool &) = delete;
    JobPool &operator=(const JobPool &) = delete;

    // --serial-at: each board started takes its serial and programs its own image made
    // from `firmware`'s; its serial marked programmed or void before its end is told.
    void UseSerials(BoardSerials *serials) { serials_ = serials; }
    // Starts `board`'s job: `options` with the board's address (state.address) put in,
    // `firmware` what it programs. `state` is set to its start. False, with `why`, when
    // its serial could not be taken: nothing was sent to it and `state` has ended failed
    // (status 7) for the owner to tell and record.
    bool Start(int board, FleetBoard &state, CliOptions options, const BoardFirmware &firmware, QString &why);
    // A serial could not be taken or its end stored: the owner starts no board more.
    bool SerialLost() const { return serialLost_; }
    // The serials' ends that could not be stored.
    const QStringList &SerialErrors() const { return serialErrors_; }
    // Every 100 ms or so: progress and the watchdog of every board at work.
    void Tick();
    // A stop signal: every board at work ends interrupted, its status 128 + `signal`;
    // none starts another attempt.
    void Stop(int signal);
    // Jobs at work.
    int Working() const { return working_; }
    // After the loop's timers may have moved outside a pass.
    void Reschedule() { qtLoop_.Reschedule(); }

    // A board's JSON event, from its reporter.
    void Event(int board, const QJsonObject &event);

private:
    void HandOver();
    // After a board's run was called: the next attempt, or its end.
    void Settle(int board);

    const QElapsedTimer &clock_;
    const Hooks hooks_;
    Console unused_{false}; // the boards' JSON reporters write nothing themselves
    Loop::EventLoop loop_;
    QtLoop qtLoop_;
    std::vector<std::unique_ptr<PoolJob>> jobs_;
    std::vector<int> pending_; // boards whose ports keep events
    int working_ = 0;
    int signal_ = 0;
    BoardSerials *serials_ = nullptr; // null without --serial-at
    bool serialLost_ = false;
    QStringList serialErrors_;
};
