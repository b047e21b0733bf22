#include "ReportLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ReportLog::~ReportLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ReportLog::Open(const QString &path, QString &error)
{
    const QByteArray name = QFile::encodeName(path);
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

// The file's last byte is not a line break: a writer stopped within its line.
bool ReportLog::EndsUnfinished() const
{
    struct stat st = {};
    if (!readable_ || ::fstat(fd_, &st) != 0 || st.st_size == 0)
        return false;
    char last = '\n';
    return ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

bool ReportLog::Append(const QByteArray &line, QString &error)
{
    if (fd_ < 0) {
        error = "not open";
        return false;
    }
    const QByteArray out = EndsUnfinished() ? '\n' + line : line;
    ssize_t written;
    do
        written = ::write(fd_, out.constData(), std::size_t(out.size()));
    while (written < 0 && errno == EINTR);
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
