#pragma once

#include "CommandTimings.h"
#include "FleetBoard.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QProcess;

// How long each phase of a child at work may pass without an event: the tries of its
// command as the child was told them, and a margin beyond the child's own limit for a
// silent phase (its tries plus 5 s), so that only a hung child reaches it.
struct SilenceLimits
{
    qint64 connect = 0, erase = 0, program = 0, crc = 0;

    SilenceLimits(const CommandTiming &connectTiming, const CommandTiming &eraseTiming,
                  const CommandTiming &programTiming, const CommandTiming &crcTiming);
    qint64 Of(FleetBoard::Stage stage) const;
};

// One board's job in a child ostrelin-cli --json, as a fleet runs it: the child in its
// own process group (a terminal's Ctrl-C reaches the parent alone, which stops each child
// itself) that gets SIGTERM when the parent dies, the snapshot written whole to its
// standard input, its standard output read as JSON events line by line, the tail of its
// standard error kept for a reason. Main thread; the calls come from its event loop.
class BoardJob
{
public:
    struct Handlers
    {
        std::function<void(const QJsonObject &event)> event; // each JSON object it prints
        // The child has exited, its last events read: how it ended as the parent saw it.
        std::function<void(const ChildExit &exit)> exited;
        std::function<void(const QString &reason)> failedToStart;
    };

    BoardJob(const QElapsedTimer &clock, Handlers handlers);
    ~BoardJob();
    BoardJob(const BoardJob &) = delete;
    BoardJob &operator=(const BoardJob &) = delete;

    void Start(const QString &program, const QStringList &arguments, const QByteArray &input);
    bool Running() const { return running_; }
    qint64 LastEventMs() const { return lastEventMs_; }
    // The parent stops it for `signal`: SIGTERM now; its end then counts as interrupted.
    void Stop(int signal);
    int StoppedFor() const { return stoppedFor_; }
    void Kill();
    // Kills a child silent for longer than `limitMs` as hung; true when it did.
    bool KillIfSilent(qint64 limitMs);

private:
    void Read();
    void Line(const QByteArray &line);
    void Finished(int exitCode, bool crashed);

    const QElapsedTimer &clock_;
    const Handlers handlers_;
    std::unique_ptr<QProcess> process_;
    QByteArray pending_; // output not yet ended by a line break
    QByteArray errorTail_;
    qint64 lastEventMs_ = 0;
    int stoppedFor_ = 0; // the signal the parent stopped it for
    QString killReason_; // killed as hung
    bool running_ = false;
};

using BoardJobs = std::vector<std::unique_ptr<BoardJob>>;

// A stop signal for every job, as the fleet and the station stop theirs: the first
// passes `signal` on to each job and kills whatever still runs 5 s later (the timer
// belongs to `context`, which `jobs` must outlive); a later one (`again`) kills them all
// at once.
void StopJobs(BoardJobs &jobs, int signal, bool again, QObject *context);
