// Preloaded into ostrelin-cli by tst_cli (LD_PRELOAD): the first close() of a UDP socket,
// which is the end of an attempt (the board's port closed), raises SIGINT and holds the
// closing thread until the run's signal watcher has taken it. The stop then lands between
// two attempts, where no attempt's own loop can see it.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

bool raised = false;

bool IsUdpSocket(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

void Pause(long ms)
{
    const timespec step{0, ms * 1000000L};
    ::nanosleep(&step, nullptr);
}

} // namespace

extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const Close real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    if (!raised && IsUdpSocket(fd)) {
        raised = true;
        ::kill(::getpid(), SIGINT);
        // Pending until the watcher thread's sigwait takes it (bounded: 10 s).
        for (int i = 0; i < 1000; ++i) {
            sigset_t pending;
            sigemptyset(&pending);
            if (::sigpending(&pending) != 0 || !sigismember(&pending, SIGINT))
                break;
            Pause(10);
        }
        // The watcher records it right after sigwait returns: give it that moment.
        Pause(300);
    }
    return real(fd);
}
