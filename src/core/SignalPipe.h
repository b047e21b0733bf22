#pragma once

#include <string>
#include <vector>

// Signals as bytes on a pipe, for a loop that waits on descriptors: the handler only
// writes the signal's number (about all a handler may safely do) and the loop reads the
// numbers back from Descriptor(). A filter, run inside the handler, may drop a signal;
// it must be async-signal-safe. One instance per process, made on the main thread; the
// default handlers come back when it is destroyed.
class SignalPipe
{
public:
    using Filter = bool (*)(int signal); // false: the signal is dropped

    explicit SignalPipe(std::vector<int> caught, Filter keep = nullptr);
    ~SignalPipe();
    SignalPipe(const SignalPipe &) = delete;
    SignalPipe &operator=(const SignalPipe &) = delete;

    // Makes the pipe and installs the handlers; false with the reason in `error`.
    bool Install(std::string &error);

    // Readable while a signal waits to be taken; -1 before Install.
    int Descriptor() const { return fds_[0]; }
    // The oldest signal not yet taken, or 0 when none waits. Never blocks.
    int Take();

private:
    void SetHandlers(void (*handler)(int));

    const std::vector<int> signals_;
    const Filter filter_;
    int fds_[2] = {-1, -1};
};
