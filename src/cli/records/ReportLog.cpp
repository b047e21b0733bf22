#include "ReportLog.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The report's lock, held from reading the file's end to the write: a writer's pread can
// see another's long line half copied (the size grows page by page during a write), and
// would take it for one left unfinished. Only writers that take it are kept apart; a
// killed holder's lock goes with its descriptor.
class AppendLock
{
public:
    explicit AppendLock(int fd)
        : fd_(fd)
    {
        int r;
        do
            r = ::flock(fd_, LOCK_EX);
        while (r != 0 && errno == EINTR);
        held_ = r == 0; // where locks are not to be had, the line still leaves in one write
    }
    ~AppendLock() { Release(); }
    AppendLock(const AppendLock &) = delete;
    AppendLock &operator=(const AppendLock &) = delete;
    void Release()
    {
        if (held_)
            ::flock(fd_, LOCK_UN);
        held_ = false;
    }

private:
    const int fd_;
    bool held_ = false;
};

} // namespace

ReportLog::~ReportLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ReportLog::Open(const QString &path, QString &error, const QByteArray &given)
{
    const QByteArray name = given.isEmpty() ? QFile::encodeName(path) : given;
    // Non-blocking only so that opening a FIFO cannot hang; a regular file ignores it.
    constexpr int FLAGS = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(name.constData(), O_RDWR | FLAGS, 0666);
    bool readable = true;
    if (fd < 0 && errno == EACCES) {
        fd = ::open(name.constData(), O_WRONLY | FLAGS, 0666);
        readable = false;
    }
    if (fd < 0) {
        error = QString("--report %1: cannot open: %2").arg(path, ErrnoText(errno));
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = QString("--report %1: not a regular file").arg(path);
        return false;
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    readable_ = readable;
    path_ = path;
    return true;
}

// What the next record must follow so that it starts a line of its own: a line break
// after a line left unfinished; nothing after a whole line, or after the spaces that
// begin a record whose write was stopped (they are shorter than a page).
QByteArray ReportLog::LineStart(off_t &size, off_t page) const
{
    struct stat st = {};
    size = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    if (!readable_ || size == 0)
        return QByteArray();
    QByteArray tail(int(std::min(size, page)), '\0');
    if (::pread(fd_, tail.data(), std::size_t(tail.size()), size - tail.size()) != tail.size())
        return QByteArray();
    const int unfinished = tail.size() - 1 - tail.lastIndexOf('\n');
    const bool spaces = unfinished < tail.size() && tail.right(unfinished).count(' ') == unfinished;
    return spaces ? QByteArray() : QByteArray(1, '\n');
}

bool ReportLog::Append(const QByteArray &line, QString &error)
{
    if (fd_ < 0) {
        error = "not open";
        return false;
    }
    const off_t page = std::max<off_t>(::sysconf(_SC_PAGESIZE), 512);
    AppendLock lock(fd_);
    off_t size = 0;
    QByteArray out = LineStart(size, page);
    // The kernel copies a write page by page of the file and may stop between two pages
    // when the writer is killed. A record that would cross a page boundary is therefore
    // preceded by spaces up to it: a kill can then stop the write only before the record
    // or just after the spaces, never within the record. JSON readers skip the spaces.
    // A writer that does not lock may move the record off the boundary; it still stands
    // whole on its own line.
    const off_t at = (size + out.size()) % page;
    if (line.size() <= page && at + line.size() > page)
        out += QByteArray(int(page - at), ' ');
    out += line;
    ssize_t written;
    do
        written = ::write(fd_, out.constData(), std::size_t(out.size()));
    while (written < 0 && errno == EINTR);
    lock.Release(); // the sync is this writer's own affair
    if (written < 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (written != out.size()) {
        // The rest cannot follow in a second write without another writer's line
        // coming between; the next record ends this line instead.
        error = QString("only %1 of %2 bytes written (is the disk full?)").arg(written).arg(out.size());
        return false;
    }
    int synced;
    do
        synced = ::fsync(fd_);
    while (synced != 0 && errno == EINTR);
    if (synced != 0) {
        error = QString("cannot sync to disk: %1").arg(ErrnoText(errno));
        return false;
    }
    return true;
}
