#include "SlotLocks.h"

#include "Ipv4Address.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t PID_TEXT = 32;

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// `path`, made if missing with `mode`; a folder of ours only if it is one we may write.
bool MakeFolder(const QByteArray &path, mode_t mode)
{
    if (::mkdir(path.constData(), mode) == 0)
        ::chmod(path.constData(), mode); // past the umask: every user's station locks here
    struct stat st = {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.constData(), W_OK | X_OK) == 0;
}

// The pid a lock file names, or an empty text.
QString HolderOf(int fd)
{
    char text[PID_TEXT] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    QByteArray pid = n > 0 ? QByteArray(text, int(n)).trimmed() : QByteArray();
    for (const char c : pid)
        if (c < '0' || c > '9')
            return QString();
    return QString::fromLatin1(pid);
}

} // namespace

SlotLocks::~SlotLocks()
{
    Release();
}

void SlotLocks::Release()
{
    for (const int fd : fds_)
        ::close(fd); // the lock goes with its last descriptor
    fds_.clear();
}

QString SlotLocks::Folder(QString &why)
{
    // Sticky and open to all, as /run/lock itself: any user's station sees the others'.
    const QByteArray shared = "/run/lock/ostrelin";
    if (::access("/run/lock", W_OK | X_OK) == 0 && MakeFolder(shared, 01777))
        return QString::fromLatin1(shared);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') && MakeFolder(runtime + "/ostrelin", 0700))
        return QString::fromLocal8Bit(runtime + "/ostrelin");
    why = runtime.isEmpty() ? "/run/lock is not writable and XDG_RUNTIME_DIR is not set"
                            : "neither /run/lock/ostrelin nor $XDG_RUNTIME_DIR/ostrelin can be written";
    return QString();
}

QString SlotLocks::FileName(const BoardAddress &slot)
{
    // Built from the parsed number, not the text it came from.
    const std::uint32_t a = ParseIpv4(slot.ip.toStdString()).value_or(0);
    return QString("%1.%2.%3.%4-%5.lock")
        .arg(a >> 24)
        .arg((a >> 16) & 0xFF)
        .arg((a >> 8) & 0xFF)
        .arg(a & 0xFF)
        .arg(slot.port);
}

SlotLocks::Taken SlotLocks::Take(const QList<BoardAddress> &fixture, QString &message, bool shared)
{
    QString why;
    const QString folder = Folder(why);
    if (folder.isEmpty()) {
        message = "no place for the slots' locks: " + why;
        return Taken::NoPlace;
    }
    for (const BoardAddress &slot : fixture) {
        const QString path = folder + '/' + FileName(slot);
        const QByteArray local = path.toLocal8Bit();
        const int fd = ::open(local.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            message =
                QString("the lock of slot %1 (%2) cannot be opened: %3").arg(slot.Text(), path, SystemError(errno));
            Release();
            return Taken::NoPlace;
        }
        fds_.push_back(fd);
        if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            const int error = errno;
            const QString holder = HolderOf(fd);
            message = error == EWOULDBLOCK ? QString("slot %1 is held by another station (process %2, lock %3)")
                                                 .arg(slot.Text(), holder.isEmpty() ? "unknown" : holder, path)
                                           : QString("the lock of slot %1 (%2) cannot be taken: %3")
                                                 .arg(slot.Text(), path, SystemError(error));
            Release();
            return error == EWOULDBLOCK ? Taken::Held : Taken::NoPlace;
        }
        // Held all the same when the pid cannot be written: only its holder's name is missing.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0) {
            const ssize_t written = ::pwrite(fd, pid.constData(), std::size_t(pid.size()), 0);
            (void)written;
        }
    }
    return Taken::All;
}
