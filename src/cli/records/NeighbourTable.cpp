#include "NeighbourTable.h"

#include <QFile>
#include <QList>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MAC_BYTES = 6;
// Neighbour states that hold a link-layer address someone answered for.
constexpr unsigned USABLE = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;

QString MacText(const unsigned char *mac)
{
    QStringList parts;
    for (int i = 0; i < MAC_BYTES; ++i)
        parts << QString("%1").arg(mac[i], 2, 16, QChar('0'));
    return parts.join(':');
}

bool AllZero(const unsigned char *mac)
{
    for (int i = 0; i < MAC_BYTES; ++i)
        if (mac[i] != 0)
            return false;
    return true;
}

class Socket
{
public:
    Socket()
        : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The destination of one RTM_NEWNEIGH message of an IPv4 entry, when it is `want`; its
// link-layer address in `mac` (null without one).
bool IsEntryOf(const nlmsghdr *h, in_addr want, const unsigned char *&mac)
{
    mac = nullptr;
    if (h->nlmsg_type != RTM_NEWNEIGH || h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return false;
    const auto *nd = static_cast<const ndmsg *>(NLMSG_DATA(h));
    if (nd->ndm_family != AF_INET)
        return false;
    bool matches = false;
    int length = int(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr *a =
             reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(nd) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == sizeof(in_addr))
            matches = std::memcmp(RTA_DATA(a), &want, sizeof want) == 0;
        else if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == MAC_BYTES)
            mac = static_cast<const unsigned char *>(RTA_DATA(a));
    }
    return matches;
}

// The netlink header and the IPv4 neighbour message every request of ours starts with.
template <class Request>
void StartRequest(Request &request, std::uint16_t type, std::uint16_t flags, std::uint32_t sequence)
{
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = flags;
    request.header.nlmsg_seq = sequence;
    request.body.ndm_family = AF_INET;
}

// Sends one request to the kernel; false when it cannot be sent.
bool ToKernel(const Socket &s, const void *request, std::size_t size)
{
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(s.get(), request, size, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) >= 0;
}

// One read of the kernel's messages, again when a signal cut it short.
ssize_t FromKernel(const Socket &s, char *buffer, std::size_t size)
{
    ssize_t n;
    while ((n = ::recv(s.get(), buffer, size, 0)) < 0 && errno == EINTR) {
    }
    return n;
}

// Asks the kernel for its IPv4 neighbours, each entry's message to `visit`. False when
// netlink cannot be used at all or the dump failed.
bool DumpNeighbours(const Socket &s, const std::function<void(const nlmsghdr *)> &visit)
{
    if (s.get() < 0)
        return false;
    const timeval limit{1, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct
    {
        nlmsghdr header;
        ndmsg body;
    } request = {};
    StartRequest(request, RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, 1);
    if (!ToKernel(s, &request, sizeof request))
        return false;

    alignas(nlmsghdr) char buffer[32768];
    // A dump comes in parts; it ends with NLMSG_DONE. Bounded, whatever the kernel sends.
    for (int part = 0; part < 4096; ++part) {
        const ssize_t n = FromKernel(s, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        int left = int(n);
        for (const nlmsghdr *h = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            visit(h);
        }
    }
    return false;
}

// The board's address from the neighbours. Nothing when netlink cannot be used at all;
// an empty text when it answered without the board.
std::optional<QString> NetlinkMac(in_addr want)
{
    const Socket s;
    QString found;
    const bool dumped = DumpNeighbours(s, [&](const nlmsghdr *h) {
        const unsigned char *mac = nullptr;
        if (found.isEmpty() && IsEntryOf(h, want, mac) && mac && !AllZero(mac)
            && (static_cast<const ndmsg *>(NLMSG_DATA(h))->ndm_state & USABLE))
            found = MacText(mac);
    });
    if (!dumped && found.isEmpty())
        return std::nullopt;
    return found;
}

// Deletes the entry of `want` on interface `index`; 0 or the kernel's errno.
int DeleteEntry(const Socket &s, in_addr want, int index)
{
    struct
    {
        nlmsghdr header;
        ndmsg body;
        rtattr dst;
        in_addr address;
    } request = {};
    StartRequest(request, RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_ACK, 2);
    request.body.ndm_ifindex = index;
    request.dst.rta_type = NDA_DST;
    request.dst.rta_len = RTA_LENGTH(sizeof(in_addr));
    request.address = want;
    if (!ToKernel(s, &request, sizeof request))
        return errno;
    alignas(nlmsghdr) char buffer[4096];
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = FromKernel(s, buffer, sizeof buffer);
        if (n <= 0)
            return n < 0 ? errno : EIO;
        int left = int(n);
        for (const nlmsghdr *h = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
                return -static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
        }
    }
    return EIO;
}

} // namespace

QString MacFromArpTable(const QByteArray &table, const QString &ipv4)
{
    // IP address, HW type, Flags, HW address, Mask, Device; a heading line first.
    const QList<QByteArray> lines = table.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].simplified().split(' ');
        if (cells.size() < 4 || QString::fromLatin1(cells[0]) != ipv4)
            continue;
        bool ok = false;
        const uint flags = cells[2].toUInt(&ok, 16);
        const QList<QByteArray> bytes = cells[3].split(':');
        if (!ok || !(flags & ATF_COM) || bytes.size() != MAC_BYTES)
            continue;
        unsigned char mac[MAC_BYTES];
        for (int b = 0; b < MAC_BYTES && ok; ++b)
            mac[b] = static_cast<unsigned char>(bytes[b].toUInt(&ok, 16));
        if (ok && bytes[0].size() == 2 && !AllZero(mac))
            return MacText(mac);
    }
    return QString();
}

QString NeighbourMac(const QString &ipv4)
{
    in_addr want = {};
    if (::inet_pton(AF_INET, ipv4.toLatin1().constData(), &want) != 1)
        return QString();
    if (const std::optional<QString> mac = NetlinkMac(want))
        return *mac;
    QFile arp("/proc/net/arp");
    return arp.open(QIODevice::ReadOnly) ? MacFromArpTable(arp.readAll(), ipv4) : QString();
}

bool MayForgetNeighbours()
{
    constexpr int NET_ADMIN = 12; // CAP_NET_ADMIN's bit
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("CapEff:"))
            continue;
        bool ok = false;
        const qulonglong effective = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (effective >> NET_ADMIN & 1) != 0;
    }
    return false;
}

bool ForgetNeighbour(const QString &ipv4, std::string &error)
{
    in_addr want = {};
    if (::inet_pton(AF_INET, ipv4.toLatin1().constData(), &want) != 1) {
        error = "not an IPv4 address";
        return false;
    }
    const Socket s;
    std::vector<int> interfaces;
    if (!DumpNeighbours(s, [&](const nlmsghdr *h) {
            const unsigned char *mac = nullptr;
            // A permanent entry is the administrator's, not a board's that came and went.
            if (IsEntryOf(h, want, mac) && !(static_cast<const ndmsg *>(NLMSG_DATA(h))->ndm_state & NUD_PERMANENT))
                interfaces.push_back(static_cast<const ndmsg *>(NLMSG_DATA(h))->ndm_ifindex);
        })) {
        error = "the neighbour table cannot be read";
        return false;
    }
    for (const int index : interfaces) {
        const int code = DeleteEntry(s, want, index);
        if (code != 0 && code != ENOENT) { // gone meanwhile is as good
            error = std::strerror(code);
            return false;
        }
    }
    return true;
}
