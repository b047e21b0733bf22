/*
 * Turns caught signals into bytes on a non-blocking pipe. Install makes the pipe and publishes its
 * write end and the filter through atomics that the C handler reads. The handler writes one byte
 * per kept signal, and Take reads them back one at a time. The destructor restores the default
 * handlers before closing both ends.
 */
#include "SignalPipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What the handler needs; a handler takes no argument of ours.
std::atomic<int> writeFd{-1};
std::atomic<SignalPipe::Filter> filter{nullptr};

extern "C" void WriteSignal(int signal)
{
    // errno is restored so the interrupted code never sees the write's error.
    const int saved = errno;
    const SignalPipe::Filter keep = filter.load();
    const int fd = writeFd.load();
    if ((!keep || keep(signal)) && fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        if (::write(fd, &byte, 1) < 0) {
            // The pipe is full: signals enough are already on their way.
        }
    }
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(std::vector<int> caught, Filter keep)
    : signals_(std::move(caught))
    , filter_(keep)
{}

SignalPipe::~SignalPipe()
{
    if (fds_[0] < 0)
        return;
    // Handlers go back to default before the write end is cleared and closed, so that no new
    // signal writes to it.
    SetHandlers(SIG_DFL);
    writeFd.store(-1);
    filter.store(nullptr);
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void SignalPipe::SetHandlers(void (*handler)(int))
{
    struct sigaction action
    {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : signals_)
        ::sigaction(s, &action, nullptr);
}

bool SignalPipe::Install(std::string &error)
{
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
        fds_[0] = fds_[1] = -1;
        return false;
    }
    filter.store(filter_);
    writeFd.store(fds_[1]);
    SetHandlers(WriteSignal);
    return true;
}

int SignalPipe::Take()
{
    unsigned char byte = 0;
    return fds_[0] >= 0 && ::read(fds_[0], &byte, 1) == 1 ? int(byte) : 0;
}
