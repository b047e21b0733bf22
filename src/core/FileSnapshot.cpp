#include "FileSnapshot.h"

#include "LargeBuffer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

// Closes the descriptor on every way out.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool TooLarge(const std::string &size, std::size_t limit, std::string &error)
{
    error =
        "too large for a HEX file of the application flash (" + size + " bytes, at most " + std::to_string(limit) + ")";
    return false;
}

// Reads what `fd` has, up to `size` bytes: 0 at its end, -1 with `error` set.
ssize_t ReadSome(int fd, char *into, std::size_t size, std::string &error)
{
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking stream handed down to us: wait for it, as a blocking one would.
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        if (n < 0)
            error = std::string("read error: ") + std::strerror(errno);
        return n;
    }
}

// Opens `path` for a snapshot: a regular file of at most `limit` bytes, its size in
// `size`; false with `error` set otherwise.
bool OpenRegular(const char *path, std::size_t limit, Descriptor &file, std::size_t &size, std::string &error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it changes nothing for a
    // regular file, which is all that is read.
    file.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat info = {};
    if (::fstat(file.fd, &info) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file (" + KindOf(info.st_mode) + ")";
        return false;
    }
    if (static_cast<unsigned long long>(info.st_size) > limit)
        return TooLarge(std::to_string(info.st_size), limit, error);
    size = static_cast<std::size_t>(info.st_size);
    return true;
}

// Reads `fd` to its end, with room for `capacity` bytes at first: for a file one byte
// more than its size, so that a file that grows while it is read shows. Reads on up to
// one byte over `limit`, which is then refused.
bool ReadToEnd(int fd, std::size_t capacity, std::size_t limit, FileBytes &bytes, std::string &error)
{
    // Not make_unique: that would zero what read() is about to fill.
    std::unique_ptr<char[]> data(new char[capacity]);
    PrepareLargeBuffer(data.get(), capacity);
    std::size_t got = 0;
    for (;;) {
        if (got == capacity) {
            if (got > limit)
                break;
            const std::size_t larger = std::min(limit + 1, 2 * capacity);
            std::unique_ptr<char[]> grown(new char[larger]);
            PrepareLargeBuffer(grown.get(), larger);
            std::memcpy(grown.get(), data.get(), got);
            data = std::move(grown);
            capacity = larger;
        }
        const ssize_t n = ReadSome(fd, data.get() + got, capacity - got, error);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) // a file that grew while it was read, or a stream that does not end
        return TooLarge("more than " + std::to_string(limit), limit, error);
    bytes.Data = std::move(data);
    bytes.Size = got;
    return true;
}

} // namespace

bool ReadFileSnapshot(const char *path, std::size_t limit, FileBytes &bytes, std::string &error)
{
    bytes = FileBytes{};
    Descriptor file;
    std::size_t size = 0;
    return OpenRegular(path, limit, file, size, error) && ReadToEnd(file.fd, size + 1, limit, bytes, error);
}

bool ReadFilePieces(const char *path, std::size_t limit, std::size_t piece, const PieceSink &each, std::string &error)
{
    Descriptor file;
    std::size_t size = 0;
    if (!OpenRegular(path, limit, file, size, error))
        return false;
    // Not make_unique: that would zero what read() is about to fill.
    std::unique_ptr<char[]> buffer(new char[piece]);
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ReadSome(file.fd, buffer.get(), piece, error);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        got += static_cast<std::size_t>(n);
        if (got > limit) // a file that grew while it was read
            return TooLarge("more than " + std::to_string(limit), limit, error);
        if (!each(buffer.get(), static_cast<std::size_t>(n)))
            return true;
    }
}

bool ReadStreamSnapshot(int fd, std::size_t limit, FileBytes &bytes, std::string &error)
{
    bytes = FileBytes{};
    constexpr std::size_t FIRST_CHUNK = 64 * 1024;
    return ReadToEnd(fd, std::min(limit + 1, FIRST_CHUNK), limit, bytes, error);
}
