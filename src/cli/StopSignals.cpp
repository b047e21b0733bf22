#include "StopSignals.h"

#include "StopSequence.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];
// Room for the longest final lines (the text reporter's two, the JSON event).
constexpr std::size_t WORDS_CAPACITY = 256;

// A stop's final lines, made on the main thread before the handler can run: the
// handler only reads them, with write(2).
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
std::atomic<bool> wordsClaimed{false};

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
    if (index >= 0 && wordsReady.load() && !wordsClaimed.exchange(true)) {
        const StopWords &w = words[index];
        WriteIfReady(STDOUT_FILENO, w.out, w.outLength);
        WriteIfReady(STDERR_FILENO, w.err, w.errLength);
    }
    ::_exit(128 + first);
}

extern "C" void OnStopSignal(int signal)
{
    const int saved = errno;
    if (sequence.Note(signal) == StopSequence::Copy::Forcing)
        ForceExit();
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

} // namespace

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    // One handler at a time; and a write that a stop interrupts goes on, so that no
    // line is lost or cut.
    action.sa_mask = StopSet();
    action.sa_flags = SA_RESTART;
    for (int s : STOP_SIGNALS)
        sigaction(s, &action, nullptr);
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

void ClaimStopWords()
{
    wordsClaimed.store(true);
}

StopSignalsBlocked::StopSignalsBlocked()
{
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsBlocked::~StopSignalsBlocked()
{
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

const char *StopSignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}
