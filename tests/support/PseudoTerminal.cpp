/*
 * Opens a non-blocking pseudo-terminal whose follower name a test passes to a child program, and
 * whose leader end stays here. Drain() appends whatever the child has written so far to screen_,
 * which is never cleared, so each call returns everything written since open().
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

PseudoTerminal::~PseudoTerminal()
{
    if (leader_ >= 0)
        ::close(leader_);
}

bool PseudoTerminal::open(QString &error, int columns, int rows)
{
    leader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char *name =
        leader_ >= 0 && ::grantpt(leader_) == 0 && ::unlockpt(leader_) == 0 ? ::ptsname(leader_) : nullptr;
    // winsize lists rows before columns, so the defaults give ws_row 30 and ws_col 100; the size
    // must be set before the child opens the follower.
    const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    if (name == nullptr || ::ioctl(leader_, TIOCSWINSZ, &size) != 0) {
        error = QString("cannot make a pseudo-terminal: %1").arg(std::strerror(errno));
        return false;
    }
    name_ = QString::fromLocal8Bit(name);
    return true;
}

QByteArray PseudoTerminal::Drain()
{
    char buffer[4096];
    for (ssize_t n; leader_ >= 0 && (n = ::read(leader_, buffer, sizeof buffer)) > 0;)
        screen_.append(buffer, int(n));
    return screen_;
}

QProcessEnvironment TerminalEnvironment(const QString &term)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (term.isEmpty())
        environment.remove("TERM");
    else
        environment.insert("TERM", term);
    return environment;
}
