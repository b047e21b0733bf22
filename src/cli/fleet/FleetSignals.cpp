#include "FleetSignals.h"

#include "StopSequence.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> writeFd{-1};
StopSequence sequence;

extern "C" void WriteSignal(int signal)
{
    const int saved = errno;
    // A copy of the first stop (the wrapper's and the group's) is not a second one.
    if (sequence.Note(signal) == StopSequence::Copy::Repeat) {
        errno = saved;
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = writeFd.load();
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // The pipe is full: a stop is already on its way.
    }
    errno = saved;
}

void SetHandlers(void (*handler)(int))
{
    struct sigaction action
    {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : SIGNALS)
        ::sigaction(s, &action, nullptr);
}

} // namespace

FleetSignals::FleetSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal))
{}

FleetSignals::~FleetSignals()
{
    if (fds_[0] < 0)
        return;
    SetHandlers(SIG_DFL);
    writeFd.store(-1);
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
}

bool FleetSignals::Install(QString &error)
{
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = QString("cannot create the signal pipe: %1").arg(std::strerror(errno));
        fds_[0] = fds_[1] = -1;
        return false;
    }
    writeFd.store(fds_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
    SetHandlers(WriteSignal);
    return true;
}

void FleetSignals::Read()
{
    unsigned char byte = 0;
    while (::read(fds_[0], &byte, 1) == 1)
        onSignal_(byte);
}
