#include "StandardOutput.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

bool dropped = false;

} // namespace

void WriteOut(std::FILE *out, const std::string &text)
{
    if (dropped)
        return;
    errno = 0;
    if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0)
        return;
    const int error = errno;
    dropped = true;
    // What could not be written is dropped too, so that no later flush tries it again.
    __fpurge(out);
    std::clearerr(out);
    std::fprintf(stderr,
                 "ostrelin-cli: warning: cannot write to standard output (%s): its output is dropped, the "
                 "run goes on\n",
                 error ? std::strerror(error) : "write error");
    std::fflush(stderr);
}

void PrepareStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor: this one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}
