/*
 * Watches loopback with two raw sockets, one for UDP and one for ICMP, each filtered in the kernel
 * to one address block. open() builds the mask, opens both sockets and hooks a QSocketNotifier to
 * each. Both the notifiers and read() go through readSocket(), which appends each matching packet
 * to seen_ with its kernel timestamp. seen() then returns a copy sorted by time.
 * SendPortUnreachable() stands apart: it builds an ICMP port unreachable by hand and sends it from
 * a chosen address.
 */
#include "RawIcmp.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int IP_HEADER = 20; // the system's own headers carry no options
constexpr int UDP_HEADER = 8;
constexpr int ICMP_HEADER = 8;
constexpr std::uint8_t ICMP_UNREACHABLE = 3;
constexpr std::uint8_t PORT_UNREACHABLE = 3;
constexpr int RECEIVE_BUFFER = 1 << 20;

std::uint16_t Get16(const unsigned char *p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

std::uint32_t Get32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void Put16(unsigned char *p, std::uint16_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

void Put32(unsigned char *p, std::uint32_t v)
{
    Put16(p, std::uint16_t(v >> 16));
    Put16(p + 2, std::uint16_t(v));
}

// The Internet checksum (RFC 1071).
std::uint16_t Checksum(const unsigned char *p, int length)
{
    std::uint32_t sum = 0;
    // Adds big-endian 16-bit words, pads an odd last byte with a zero low byte, then folds the
    // carries back in. For example, 0x1FFFE folds to 0xFFFF, and its complement is 0x0000.
    for (int i = 0; i + 1 < length; i += 2)
        sum += Get16(p + i);
    if (length % 2)
        sum += std::uint32_t(p[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

// Keeps only packets whose address at `offset` lies in the block, so that other traffic
// on loopback (another scan beside this one) cannot fill the tap's buffer.
bool FilterBlock(int fd, int offset, std::uint32_t network, std::uint32_t mask)
{
    // Loads the 32-bit word at `offset`, ANDs it with `mask` and compares it with `network`. A
    // match returns 0xFFFF, which keeps up to that many bytes of the packet; anything else returns
    // 0, which drops it.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, std::uint32_t(offset)),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, network, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{sizeof code / sizeof code[0], code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

int RawSocket(int protocol, int filterOffset, std::uint32_t network, std::uint32_t mask)
{
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (!FilterBlock(fd, filterOffset, network, mask)
        || ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        // close() may overwrite errno, and open() reads errno afterwards to tell refusal from
        // other failures.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &RECEIVE_BUFFER, sizeof RECEIVE_BUFFER);
    // What came before the filter was attached is not the block's alone: drop it.
    unsigned char drop[64];
    while (::recv(fd, drop, sizeof drop, 0) >= 0) {
    }
    return fd;
}

} // namespace

UnreachableTap::UnreachableTap() = default;

UnreachableTap::~UnreachableTap()
{
    // The notifiers go first, so that none of them is watching a descriptor after it is closed.
    udpNotifier_.reset();
    icmpNotifier_.reset();
    if (udp_ >= 0)
        ::close(udp_);
    if (icmp_ >= 0)
        ::close(icmp_);
}

bool UnreachableTap::open(const QString &network, int prefix, std::uint16_t port, QString &error, bool *refused)
{
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    const std::uint32_t block = QHostAddress(network).toIPv4Address() & mask;
    port_ = port;
    // The request's destination; in an ICMP error, its quoted header's.
    udp_ = RawSocket(IPPROTO_UDP, 16, block, mask);
    // The offset is 44: the 20-byte outer IP header, the 8-byte ICMP header, then the destination
    // address inside the quoted header. The ICMP socket is only tried once the UDP one exists, so
    // errno still describes the socket that failed.
    icmp_ = udp_ >= 0 ? RawSocket(IPPROTO_ICMP, IP_HEADER + ICMP_HEADER + 16, block, mask) : -1;
    if (udp_ < 0 || icmp_ < 0) {
        if (refused)
            *refused = errno == EPERM || errno == EACCES;
        error = QString("cannot open a raw socket: %1").arg(std::strerror(errno));
        return false;
    }
    udpNotifier_ = std::make_unique<QSocketNotifier>(udp_, QSocketNotifier::Read);
    QObject::connect(udpNotifier_.get(), &QSocketNotifier::activated, [this] { readSocket(udp_, Seen::Request); });
    icmpNotifier_ = std::make_unique<QSocketNotifier>(icmp_, QSocketNotifier::Read);
    QObject::connect(icmpNotifier_.get(), &QSocketNotifier::activated,
                     [this] { readSocket(icmp_, Seen::Unreachable); });
    return true;
}

void UnreachableTap::read()
{
    readSocket(udp_, Seen::Request);
    readSocket(icmp_, Seen::Unreachable);
}

QList<UnreachableTap::Seen> UnreachableTap::seen()
{
    read();
    QList<Seen> sorted = seen_;
    // A stable sort keeps the read order for packets with equal timestamps, and seen_ itself stays
    // in arrival order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Seen &a, const Seen &b) { return a.ns < b.ns; });
    return sorted;
}

void UnreachableTap::readSocket(int fd, Seen::Kind kind)
{
    for (;;) {
        unsigned char packet[2048];
        alignas(cmsghdr) unsigned char control[256];
        iovec io{packet, sizeof packet};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // The sockets are non-blocking, so the loop ends once the queue is empty (recvmsg fails)
        // and never waits for more packets.
        const ssize_t n = ::recvmsg(fd, &message, 0);
        if (n < 0)
            return;
        Seen s;
        s.kind = kind;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec t{};
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                s.ns = qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
            }
        }
        // Raw IPv4 sockets deliver the IP header, whose low nibble counts 32-bit words; 0x45 means
        // 20 bytes. The outer header length is taken from this field and not assumed.
        const int header = (packet[0] & 0x0F) * 4;
        if (kind == Seen::Request) {
            if (n < header + UDP_HEADER || packet[9] != IPPROTO_UDP || Get16(packet + header + 2) != port_)
                continue;
            s.from = Get32(packet + 12);
            s.address = Get32(packet + 16);
            s.fromPort = Get16(packet + header);
            s.payload =
                QByteArray(reinterpret_cast<const char *>(packet + header + UDP_HEADER), int(n) - header - UDP_HEADER);
        } else {
            const unsigned char *icmp = packet + header;
            const unsigned char *quoted = icmp + ICMP_HEADER;
            if (n < header + ICMP_HEADER + IP_HEADER + UDP_HEADER || icmp[0] != ICMP_UNREACHABLE
                || icmp[1] != PORT_UNREACHABLE || quoted[9] != IPPROTO_UDP)
                continue;
            // The quoted header's own length decides where its UDP header starts, so the length is
            // checked a second time before the destination port is read.
            const int quotedHeader = (quoted[0] & 0x0F) * 4;
            if (n < header + ICMP_HEADER + quotedHeader + UDP_HEADER || Get16(quoted + quotedHeader + 2) != port_)
                continue;
            s.address = Get32(quoted + 16);
        }
        seen_ << s;
    }
}

bool SendPortUnreachable(const QString &board, std::uint16_t boardPort, const QString &host, std::uint16_t hostPort,
                         QString &error)
{
    const std::uint32_t boardAddress = QHostAddress(board).toIPv4Address();
    const std::uint32_t hostAddress = QHostAddress(host).toIPv4Address();
    // The buffer holds 36 bytes: ICMP type, code, checksum and an unused word, then the quoted
    // IPv4 header and a header-only UDP datagram. Zero-initialising it leaves both checksum fields
    // at 0 while they are computed.
    unsigned char packet[ICMP_HEADER + IP_HEADER + UDP_HEADER] = {};
    packet[0] = ICMP_UNREACHABLE;
    packet[1] = PORT_UNREACHABLE;
    // The datagram it answers: its IP header, and its UDP header as far as an ICMP
    // error must quote it.
    unsigned char *ip = packet + ICMP_HEADER;
    ip[0] = 0x45;
    Put16(ip + 2, IP_HEADER + UDP_HEADER);
    Put16(ip + 6, 0x4000); // don't fragment, as the system sends it
    ip[8] = 64;
    ip[9] = IPPROTO_UDP;
    Put32(ip + 12, hostAddress);
    Put32(ip + 16, boardAddress);
    // The IP checksum must be in place before the ICMP checksum, because the ICMP checksum covers
    // the quoted header.
    Put16(ip + 10, Checksum(ip, IP_HEADER));
    unsigned char *udp = ip + IP_HEADER;
    Put16(udp, hostPort);
    Put16(udp + 2, boardPort);
    Put16(udp + 4, UDP_HEADER);
    Put16(packet + 2, Checksum(packet, sizeof packet));

    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(boardAddress);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(hostAddress);
    // Binding to the board's address makes the kernel put that address in the IP header it adds,
    // so the error appears to come from the board.
    const bool sent = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) == 0
                      && ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to)
                             == ssize_t(sizeof packet);
    if (!sent)
        error = QString("cannot send an ICMP error from %1: %2").arg(board, std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return sent;
}
