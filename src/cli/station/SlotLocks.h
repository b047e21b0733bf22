#pragma once

#include "BoardList.h"

#include <QList>
#include <QString>

#include <vector>

// The slots a station serves, held against a second station on this host: one flock per
// slot on a file named by its address and port alone ("127.0.0.5-6234.lock", digits and
// dots) in /run/lock/ostrelin, or in $XDG_RUNTIME_DIR/ostrelin when /run/lock cannot be
// written. The file holds the holder's pid. The kernel drops a lock when its holder ends,
// however it ends (SIGKILL too); the files stay, empty of meaning. Not thread-safe.
class SlotLocks
{
public:
    SlotLocks() = default;
    ~SlotLocks();
    SlotLocks(const SlotLocks &) = delete;
    SlotLocks &operator=(const SlotLocks &) = delete;

    enum class Taken { All, Held, NoPlace };
    // Takes every slot's lock. Held: a slot is another process's (`message` names it,
    // its holder and the lock file) and none is kept; NoPlace: no folder for the locks
    // could be made (`message` says why) and none is taken. `shared`: stations that lease
    // their boards in one database share the slots, a station without one still has them
    // to itself.
    Taken Take(const QList<BoardAddress> &fixture, QString &message, bool shared = false);

    // The folder for the locks: /run/lock/ostrelin, else $XDG_RUNTIME_DIR/ostrelin, made
    // if missing; empty with `why` when neither can be.
    static QString Folder(QString &why);
    // The lock file's name for a slot: its IPv4 address and port as digits and dots.
    static QString FileName(const BoardAddress &slot);

private:
    void Release();
    std::vector<int> fds_;
};
