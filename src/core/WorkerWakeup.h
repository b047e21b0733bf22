#pragma once

// The worker's wait: it sleeps until the board's socket has a datagram, another thread
// has something for it (a command armed, a stop requested) or its next deadline comes,
// instead of waking on a fixed period. The wake-up is an eventfd polled beside the
// socket; Signal may be called from any thread, Wait only from the worker.
class WorkerWakeup
{
public:
    WorkerWakeup();
    ~WorkerWakeup();
    WorkerWakeup(const WorkerWakeup &) = delete;
    WorkerWakeup &operator=(const WorkerWakeup &) = delete;

    // Ends the current Wait at once, or makes the next one return at once.
    void Signal();

    // Returns when `socketFd` is readable (ignored when negative), after a Signal, or
    // after `timeoutMs` (negative: no deadline), and clears any pending Signal.
    void Wait(int socketFd, int timeoutMs);

private:
    int fd_ = -1;
};
