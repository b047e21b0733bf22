#include "FleetSignals.h"

#include "StopSequence.h"

#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {

StopSequence sequence;

// In the handler: a copy of the first stop (the wrapper's and the group's) is not a
// second one.
bool NotACopy(int signal)
{
    return sequence.Note(signal) != StopSequence::Copy::Repeat;
}

// After the run: the stop has ended every board, and the process is on its way out.
extern "C" void AfterTheStop(int signal)
{
    if (sequence.Note(signal) == StopSequence::Copy::Forcing)
        ::_exit(128 + sequence.First());
}

} // namespace

FleetSignals::FleetSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal))
    , pipe_(std::make_unique<SignalPipe>(std::vector<int>{SIGINT, SIGTERM, SIGHUP}, NotACopy))
{}

FleetSignals::~FleetSignals()
{
    notifier_.reset(); // before the pipe it reads
    pipe_.reset();
    // A stop ends the boards in the same pass, so the run can be over before the other
    // copy of that stop (the wrapper's and the group's) arrives: it must not kill the
    // process that is writing its summary.
    if (!sequence.First())
        return;
    struct sigaction action = {};
    action.sa_handler = AfterTheStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

bool FleetSignals::Install(QString &error)
{
    std::string reason;
    if (!pipe_->Install(reason)) {
        error = QString::fromStdString(reason);
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipe_->Descriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
    return true;
}

void FleetSignals::Read()
{
    while (const int signal = pipe_->Take())
        onSignal_(signal);
}
