#include "AtomicFile.h"

#include "WholeWrite.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor closed on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close (a late write error) is seen.
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// The mode a new file gets from open(..., 0666): the umask, read without changing it
// for long (the main thread is the only one that creates files).
mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool ReplaceFile(const QString &path, const QByteArray &bytes, QString &error, const QByteArray &name)
{
    QByteArray target = name.isEmpty() ? QFile::encodeName(path) : name;
    struct stat link = {};
    if (::lstat(target.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The link stays: the file it names is replaced, as --report appends to it. One
        // that names nothing is refused rather than replaced by a file of its own.
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.constData(), nullptr), &std::free);
        if (!real) {
            error = QString("%1: cannot follow the symbolic link: %2").arg(path, ErrnoText(errno));
            return false;
        }
        target = real.get();
    }
    const int slash = target.lastIndexOf('/');
    const QByteArray directory = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const QByteArray base = target.mid(slash + 1);

    mode_t mode = NewFileMode();
    struct stat st = {};
    if (::stat(target.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = QString("%1: not a regular file").arg(path);
            return false;
        }
        mode = st.st_mode & 07777;
    }

    QByteArray temporary = directory + "/." + base + ".XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        error = QString("%1: cannot create a temporary file beside it: %2").arg(path, ErrnoText(errno));
        return false;
    }
    const auto fail = [&](const char *what) {
        error = QString("%1: %2: %3").arg(path, what, ErrnoText(errno));
        ::unlink(temporary.constData());
        return false;
    };
    if (::fchmod(file.get(), mode) != 0)
        return fail("cannot set the permissions");
    if (const int written = WriteWhole(file.get(), bytes.constData(), std::size_t(bytes.size()))) {
        errno = written;
        return fail("cannot write");
    }
    if (::fsync(file.get()) != 0)
        return fail("cannot sync to disk");
    if (!file.Close())
        return fail("cannot write");
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail("cannot replace");
    // The rename itself lasts only once the directory is on disk.
    const Descriptor dir(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}
