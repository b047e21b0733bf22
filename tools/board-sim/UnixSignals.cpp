/*
 * The signal handler writes one byte to one end of a non-blocking socket pair, and the server's
 * loop waits on the other end. The handler finds the write descriptor through an atomic global,
 * which is set before the handlers are installed and reset to -1 before the pair is closed.
 */
#include "UnixSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> g_writeFd{-1};

extern "C" void HandleSignal(int)
{
    // write may change errno, and the code the signal interrupted may be about to read it.
    const int saved = errno;
    const char byte = 1;
    const int fd = g_writeFd.load();
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // Nothing to do: the pipe is full, so a quit is already pending.
    }
    errno = saved;
}

} // namespace

UnixSignals::~UnixSignals()
{
    if (fds_[0] >= 0) {
        // Default actions come back and the global is cleared before the descriptors close, so a
        // late signal writes to no closed descriptor.
        struct sigaction action
        {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        g_writeFd.store(-1);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
}

bool UnixSignals::Install(QString &error)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0) {
        error = QString("cannot create the signal socket pair: %1").arg(std::strerror(errno));
        fds_[0] = fds_[1] = -1;
        return false;
    }
    g_writeFd.store(fds_[0]);

    struct sigaction action
    {};
    action.sa_handler = HandleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the handler resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
        error = QString("cannot install the signal handlers: %1").arg(std::strerror(errno));
        return false;
    }
    return true;
}
