#include "StopSignals.h"

#include "StopSequence.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];
// Room for the longest final lines (the text reporter's two, the JSON event).
constexpr std::size_t WORDS_CAPACITY = 256;

// A stop's final lines, made on the main thread before any signal is taken: a forced
// exit only reads them, with write(2), as it may come from a signal handler.
struct StopWords
{
    char out[WORDS_CAPACITY] = {};
    std::size_t outLength = 0;
    char err[WORDS_CAPACITY] = {};
    std::size_t errLength = 0;
};

StopSequence sequence;
StopWords words[STOP_SIGNAL_COUNT];
std::atomic<bool> wordsReady{false};
// The run's own final line is out on standard output, on standard error.
std::atomic<bool> outWritten{false};
std::atomic<bool> errWritten{false};

int IndexOf(int signal)
{
    for (int i = 0; i < STOP_SIGNAL_COUNT; ++i)
        if (STOP_SIGNALS[i] == signal)
            return i;
    return -1;
}

// Whole or not at all: a line cut short is worse than none.
std::size_t Copy(char *to, const std::string &from)
{
    if (from.size() > WORDS_CAPACITY)
        return 0;
    std::memcpy(to, from.data(), from.size());
    return from.size();
}

// Writes what the descriptor takes now, without waiting: a reader that has stopped
// reading must not hold up an exit that was asked for twice.
void WriteIfReady(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT))
            return;
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0)
            return;
        data += n;
        length -= std::size_t(n);
    }
}

[[noreturn]] void ForceExit()
{
    const int first = sequence.First();
    const int index = IndexOf(first);
    if (index >= 0 && wordsReady.load()) {
        const StopWords &w = words[index];
        if (!outWritten.exchange(true))
            WriteIfReady(STDOUT_FILENO, w.out, w.outLength);
        if (!errWritten.exchange(true))
            WriteIfReady(STDERR_FILENO, w.err, w.errLength);
    }
    // The system call itself: a sanitizer's _exit first takes locks that the stuck
    // thread may hold, and waits for ever.
    ::syscall(SYS_exit_group, 128 + first);
    ::_exit(128 + first);
}

void Take(int signal)
{
    if (sequence.Note(signal) == StopSequence::Copy::Forcing)
        ForceExit();
}

// Only for a thread that does not block the stop signals (none of ours does).
extern "C" void OnStopSignal(int signal)
{
    const int saved = errno;
    Take(signal);
    errno = saved;
}

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : STOP_SIGNALS)
        sigaddset(&set, s);
    return set;
}

// Takes the stop signals one by one as they come. A thread of its own, because the
// main thread may be stuck (a write to a reader that has stopped reading) and a
// handler would have to run on it.
void WatchStopSignals()
{
    const sigset_t set = StopSet();
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) == 0)
            Take(signal);
    }
}

} // namespace

void CatchStopSignals()
{
    // Blocked here first, so that every thread started from now on (the watcher, the
    // engine's worker) has them blocked too and only the watcher takes them.
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_mask = set;
    action.sa_flags = SA_RESTART;
    for (int s : STOP_SIGNALS)
        sigaction(s, &action, nullptr);
    std::thread(WatchStopSignals).detach();
}

int StopSignal()
{
    return sequence.First();
}

void SetStopWords(int signal, const std::string &out, const std::string &err)
{
    const int index = IndexOf(signal);
    if (index < 0)
        return;
    words[index].outLength = Copy(words[index].out, out);
    words[index].errLength = Copy(words[index].err, err);
    wordsReady.store(true);
}

void StopWordsWritten(int fd)
{
    if (fd == STDOUT_FILENO)
        outWritten.store(true);
    else if (fd == STDERR_FILENO)
        errWritten.store(true);
}

StopSignalsBlocked::StopSignalsBlocked()
{
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
