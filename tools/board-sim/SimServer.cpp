/*
 * Builds one SimBoard per address in the options, each on its own non-blocking socket, and
 * registers every socket with one epoll instance, tagged with the board's index in boards_. Run
 * then adds the stop descriptor under the STOP tag and loops. Each pass sends the delayed answers
 * that are due, then sleeps until the next answer, the idle deadline or a readable descriptor.
 * Each ready board then serves one datagram. Start must succeed before Run, because Run relies on
 * epoll_ and the board tags that Start sets up. Boards that want a stranger and share a port share
 * one stranger socket kept in strangers_.
 */
#include "SimServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// Boards are tagged 0, 1, 2 and so on by index, so the largest 32-bit value marks the stop
// descriptor without meeting any board index.
constexpr std::uint32_t STOP = std::numeric_limits<std::uint32_t>::max();
constexpr int MAX_EVENTS = 64;

// Registers fd for readability, level-triggered, with the tag that epoll hands back in data.u32;
// false leaves errno as epoll_ctl set it.
bool Watch(int epoll, int fd, std::uint32_t tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = tag;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

} // namespace

SimServer::SimServer(const SimOptions &options)
    : options_(options)
{}

SimServer::~SimServer()
{
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool SimServer::Start(QString &error, int &exitCode)
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        error = QString("cannot wait for datagrams: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        exitCode = 2;
        return false;
    }
    // With range, each board gets its own log and dump file derived from its address and a
    // non-empty name, so its transcript lines carry board=ADDRESS. Without it, every board uses
    // the paths as given and the name stays empty.
    for (const QHostAddress &address : options_.boards) {
        const QString log =
            options_.range && !options_.logPath.isEmpty() ? BoardFilePath(options_.logPath, address) : options_.logPath;
        const QString dump = options_.range && !options_.dumpPath.isEmpty() ? BoardFilePath(options_.dumpPath, address)
                                                                            : options_.dumpPath;
        const std::string name = options_.range ? address.toString().toStdString() : std::string();
        auto board =
            std::make_unique<SimBoard>(BoardConfigFor(options_, address), address, options_.port, log, dump, name);
        if (!board->Open(error, exitCode))
            return false;
        if (board->WantsStranger() && !BindStranger(*board, error)) {
            exitCode = 2;
            return false;
        }
        // The tag is taken before push_back, so it equals the index the board gets in boards_,
        // which Run uses to find the board from an event.
        if (!Watch(epoll_, board->Socket().Descriptor(), static_cast<std::uint32_t>(boards_.size()))) {
            error = QString("cannot wait for datagrams: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            exitCode = 2;
            return false;
        }
        boards_.push_back(std::move(board));
    }
    clock_.Start();
    return true;
}

bool SimServer::BindStranger(SimBoard &board, QString &error)
{
    const quint16 port = board.Socket().LocalPort();
    // operator[] inserts an empty entry for the first board on this port; a later board on the
    // same port finds it filled and reuses that socket.
    std::unique_ptr<UdpEndpoint> &stranger = strangers_[port];
    if (!stranger) {
        auto socket = std::make_unique<UdpEndpoint>();
        QString why;
        if (!socket->Bind(options_.stranger, port, why)) {
            error =
                QString("cannot bind the stranger to %1:%2: %3").arg(options_.stranger.toString()).arg(port).arg(why);
            // Drops the empty entry so the map never keeps a null socket.
            strangers_.erase(port);
            return false;
        }
        stranger = std::move(socket);
    }
    board.SetStranger(stranger.get());
    return true;
}

QStringList SimServer::ListeningTexts() const
{
    QStringList texts;
    for (const auto &board : boards_)
        texts << board->ListeningText();
    return texts;
}

bool SimServer::Run(int stopFd, QString &error)
{
    if (!Watch(epoll_, stopFd, STOP)) {
        error = QString("cannot wait for signals: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Example: an idle exit of 2.5 seconds gives 2500000000 ns; zero or less turns the idle exit
    // off.
    const std::int64_t idleNs = static_cast<std::int64_t>(options_.idleExitSeconds * 1e9);
    std::int64_t lastDatagramNs = 0;
    epoll_event events[MAX_EVENTS];
    for (;;) {
        const std::int64_t now = clock_.NowNs();
        // Answers already due are sent first, then the wait is measured to the next one left in
        // later_.
        later_.SendDue(now);
        std::int64_t wakeAt = later_.Empty() ? std::numeric_limits<std::int64_t>::max() : later_.NextDueNs();
        if (idleNs > 0) {
            if (now - lastDatagramNs >= idleNs)
                return true;
            wakeAt = std::min(wakeAt, lastDatagramNs + idleNs);
        }
        timespec timeout{};
        const bool timed = wakeAt != std::numeric_limits<std::int64_t>::max();
        if (timed) {
            // A deadline already passed gives a zero wait, which only polls. Example: 1500000000
            // ns left becomes tv_sec 1, tv_nsec 500000000.
            const std::int64_t wait = std::max<std::int64_t>(0, wakeAt - now);
            timeout.tv_sec = static_cast<time_t>(wait / 1000000000);
            timeout.tv_nsec = static_cast<long>(wait % 1000000000);
        }
        // A null timeout blocks until a descriptor is readable; epoll_pwait2 takes a timespec, so
        // the wait keeps nanosecond precision rather than epoll_wait's milliseconds.
        const int n = ::epoll_pwait2(epoll_, events, MAX_EVENTS, timed ? &timeout : nullptr, nullptr);
        if (n < 0) {
            // An interrupted wait restarts the loop, which rereads the clock and sends anything
            // that fell due meanwhile.
            if (errno == EINTR)
                continue;
            error = QString("cannot wait for datagrams: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // The stop tag is checked before any board serves, so a signal ends the loop even when
        // datagrams arrived in the same wake-up; those are left unserved.
        if (std::any_of(events, events + n, [](const epoll_event &e) { return e.data.u32 == STOP; }))
            return true;
        // One datagram per board and wake-up: a board with more queued is ready again at
        // once, and the others get their turn in between.
        for (int i = 0; i < n; ++i) {
            // Only a Serve that returns true moves the idle deadline, and the clock is read after
            // Serve, not before it.
            if (boards_[events[i].data.u32]->Serve(buffer_.data(), buffer_.size(), clock_, later_))
                lastDatagramNs = clock_.NowNs();
        }
    }
}

QStringList SimServer::WriteDumps() const
{
    QStringList errors;
    QString error;
    for (const auto &board : boards_) {
        // error is reused from board to board; each failing board appends its own message.
        if (!board->WriteDump(error))
            errors << error;
    }
    return errors;
}
