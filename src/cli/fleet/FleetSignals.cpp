#include "FleetSignals.h"

#include "StopSequence.h"

#include <QSocketNotifier>

#include <csignal>

namespace {

StopSequence sequence;

// In the handler: a copy of the first stop (the wrapper's and the group's) is not a
// second one.
bool NotACopy(int signal)
{
    return sequence.Note(signal) != StopSequence::Copy::Repeat;
}

} // namespace

FleetSignals::FleetSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal))
    , pipe_({SIGINT, SIGTERM, SIGHUP}, NotACopy)
{}

FleetSignals::~FleetSignals() = default; // the notifier goes before the pipe it reads

bool FleetSignals::Install(QString &error)
{
    std::string reason;
    if (!pipe_.Install(reason)) {
        error = QString::fromStdString(reason);
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipe_.Descriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
    return true;
}

void FleetSignals::Read()
{
    while (const int signal = pipe_.Take())
        onSignal_(signal);
}
