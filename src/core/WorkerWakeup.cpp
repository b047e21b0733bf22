#include "WorkerWakeup.h"

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// Without an eventfd (descriptors exhausted) nothing could end a wait early: the
// worker then looks again every millisecond, so that it still stops and sends in time.
constexpr int FALLBACK_PERIOD_MS = 1;
} // namespace

WorkerWakeup::WorkerWakeup()
    : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{}

WorkerWakeup::~WorkerWakeup()
{
    if (fd_ >= 0)
        close(fd_);
}

void WorkerWakeup::Signal()
{
    if (fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // Fails only when the counter is already at its maximum, still signalled.
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

void WorkerWakeup::Wait(int socketFd, int timeoutMs)
{
    if (fd_ < 0 && (timeoutMs < 0 || timeoutMs > FALLBACK_PERIOD_MS))
        timeoutMs = FALLBACK_PERIOD_MS;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {socketFd, POLLIN, 0}};
    // A negative descriptor is skipped by poll; an interrupted wait is only a short one.
    poll(fds, 2, timeoutMs);
    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(fd_, &count, sizeof count);
    }
}
