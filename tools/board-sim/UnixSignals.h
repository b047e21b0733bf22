#pragma once

#include <QString>

// Turns SIGINT and SIGTERM into a readable descriptor the server's loop waits on, through
// a socket pair the handler writes one byte to (the only thing a handler may safely do).
// One instance per process, created on the main thread before the loop runs.
class UnixSignals
{
public:
    UnixSignals() = default;
    ~UnixSignals();
    UnixSignals(const UnixSignals &) = delete;
    UnixSignals &operator=(const UnixSignals &) = delete;

    bool Install(QString &error);

    // Readable once a signal came; -1 before Install.
    int Descriptor() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};
