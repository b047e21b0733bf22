#include "WholeWrite.h"

#include <cerrno>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

// Waits until `fd` takes more bytes or fails; 0, or the errno of the wait.
int WaitWritable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        // POLLERR and POLLHUP end the wait too: the next write then says what is wrong.
        if (::poll(&p, 1, -1) > 0)
            return 0;
        if (errno != EINTR && errno != EAGAIN)
            return errno;
    }
}

} // namespace

int WriteWhole(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
            continue;
        }
        if (n == 0)
            return EIO; // a descriptor that takes nothing and names no error would loop here
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        if (const int error = WaitWritable(fd))
            return error;
    }
    return 0;
}

int WriteWhole(std::FILE *stream, const std::string &text)
{
    errno = 0;
    const int fd = ::fileno(stream);
    if (fd < 0) {
        if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0)
            return 0;
        return errno ? errno : EIO;
    }
    if (__fpending(stream) > 0 && std::fflush(stream) != 0)
        return errno ? errno : EIO;
    return WriteWhole(fd, text.data(), text.size());
}
