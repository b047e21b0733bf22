#pragma once

#include "SignalPipe.h"

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP as calls on the fleet's event loop: the handler only writes
// the signal's number to a pipe, and a notifier on the main thread reads it. Copies
// within 2 s of the first stop are dropped (see StopSequence.h), so a second call is a
// later signal that forces the end. One instance per process; the default handlers
// come back when it is destroyed, unless a stop came: then a copy of it that is still
// on its way is dropped, and a later signal ends the process at once (128 + the first).
class FleetSignals
{
public:
    explicit FleetSignals(std::function<void(int signal)> onSignal);
    ~FleetSignals();
    FleetSignals(const FleetSignals &) = delete;
    FleetSignals &operator=(const FleetSignals &) = delete;

    bool Install(QString &error);

private:
    void Read();

    std::function<void(int)> onSignal_;
    std::unique_ptr<SignalPipe> pipe_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
