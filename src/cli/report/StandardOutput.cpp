#include "StandardOutput.h"

#include "WholeWrite.h"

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
    // With write(2) and a loop of our own: stdio cannot tell how much of a write that a
    // signal cut short left, and would lose or repeat bytes of the line.
    const int error = WriteWhole(out, text);
    if (error == 0)
        return;
    // A reader that has gone (EPIPE) or a descriptor that refuses to take more: what is
    // written later would be lost as well, so everything after it is dropped.
    dropped = true;
    __fpurge(out);
    std::clearerr(out);
    const std::string warning = std::string("ostrelin-cli: warning: cannot write to standard output (")
                                + std::strerror(error) + "): its output is dropped, the run goes on\n";
    WriteWhole(STDERR_FILENO, warning.data(), warning.size());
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
