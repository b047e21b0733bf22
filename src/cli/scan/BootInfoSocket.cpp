#include "BootInfoSocket.h"

#include "AnswerFrame.h"
#include "BootLoaderTypes.h"
#include "FrameCodec.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t MAX_DATAGRAM = 1500; // more than any datagram that failed: its copy is not read
constexpr int SEND_ATTEMPTS = 3;           // per request, when earlier errors stand in the way
constexpr int READS_PER_WAKE = 256;
constexpr int ERRORS_PER_DRAIN = 1024;

sockaddr_in SocketAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return to;
}

bool Transient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
}

} // namespace

BootInfoSocket::BootInfoSocket()
    : request_(EncodeFrame(std::vector<unsigned char>{READ_BOOT_INFO}))
{}

BootInfoSocket::~BootInfoSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool BootInfoSocket::Open(std::string &error)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("cannot open a UDP socket: ") + std::strerror(errno);
        return false;
    }
    // ICMP errors (port or host unreachable, ARP given up) are then queued with the
    // address they concern; without it an unconnected socket never hears of them.
    const int on = 1;
    const sockaddr_in any = SocketAddress(INADDR_ANY, 0);
    if (::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0
        || ::bind(fd_, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        error = std::string("cannot prepare the UDP socket: ") + std::strerror(errno);
        return false;
    }
    return true;
}

BootInfoSocket::SendResult BootInfoSocket::Send(std::uint32_t address, std::uint16_t port, Listener &listener)
{
    const sockaddr_in to = SocketAddress(address, port);
    for (int attempt = 0; attempt < SEND_ATTEMPTS && listener.Wanted(address); ++attempt) {
        const ssize_t n =
            ::sendto(fd_, request_.data(), request_.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n == ssize_t(request_.size()))
            return SendResult::Sent;
        if (n < 0 && Transient(errno))
            return SendResult::Busy;
        // The system hands a queued ICMP error to the next call, so the error may be an
        // earlier request's: those are read with their own address and this request is
        // sent again. An error with nothing queued is this request's own.
        if (n >= 0 || !DrainErrors(listener))
            break;
    }
    return SendResult::Failed;
}

void BootInfoSocket::ReadAnswers(Listener &listener)
{
    // An answer is read as an upgrade's engine reads it: the datagram's first bytes only.
    unsigned char buffer[RX_DATAGRAM_BYTES];
    char body[RX_BUFFER_SIZE];
    for (int i = 0; i < READS_PER_WAKE; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // A queued ICMP error stands in front of the datagrams.
            if (!DrainErrors(listener) && error != EINTR)
                return;
            continue;
        }
        std::uint16_t bodyLength = 0;
        unsigned char major = 0;
        unsigned char minor = 0;
        if (from.sin_family != AF_INET || !DecodeAnswer(buffer, std::size_t(n), body, bodyLength)
            || !BootInfoVersion(body, bodyLength, major, minor))
            continue;
        listener.Answered(ntohl(from.sin_addr.s_addr), major, minor);
    }
}

bool BootInfoSocket::DrainErrors(Listener &listener)
{
    bool any = false;
    for (int i = 0; i < ERRORS_PER_DRAIN; ++i) {
        unsigned char data[MAX_DATAGRAM];
        alignas(cmsghdr) unsigned char control[512];
        sockaddr_in to{};
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_name = &to; // the destination of the datagram that failed
        message.msg_namelen = sizeof to;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd_, &message, MSG_ERRQUEUE) < 0)
            return any;
        any = true;
        if (to.sin_family == AF_INET)
            listener.Unreachable(ntohl(to.sin_addr.s_addr));
    }
    return any;
}

void BootInfoSocket::ClearErrors(Listener &listener)
{
    if (DrainErrors(listener))
        return;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
}
