/*
 * Wraps one non-blocking UDP socket for one board. It keeps counters of what arrives from other
 * senders and of the board's datagrams longer than the read buffer, and it records the errno of
 * the latest send. Open resets the address and every counter before it makes the socket, so the
 * figures always cover one open. Receive and ReceiveBatch only take datagrams off the socket.
 * FromBoard is the separate step that sorts each datagram by its sender and counts it.
 */
#include "BoardSocket.h"

#include "SocketText.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Loop {

BoardSocket::~BoardSocket()
{
    Close();
}

bool BoardSocket::Open(const std::string &ip, std::uint16_t port, std::string *error)
{
    Close();
    Foreign = 0;
    FirstForeign.clear();
    Oversize = 0;
    SendErrno = 0;
    BoardAddress = sockaddr_in{};
    // Any failure closes the descriptor again, so a failed Open leaves IsOpen() false while
    // `error` holds the reason.
    const auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        Close();
        return false;
    };
    // Dotted IPv4 only: inet_pton reads nothing else as an address.
    if (inet_pton(AF_INET, ip.c_str(), &BoardAddress.sin_addr) != 1)
        return fail(ip + " is not an IPv4 address");
    BoardAddress.sin_family = AF_INET;
    BoardAddress.sin_port = htons(port);

    // The socket is non-blocking, so sends and reads never stall the thread that drives many
    // boards.
    Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return fail(std::string("cannot open a UDP socket: ") + SendErrorWords(errno));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binding to port 0 on any address lets the kernel pick an ephemeral port, which LocalPort
    // then reads back with getsockname.
    if (::bind(Fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0)
        return fail(std::string("cannot bind a UDP socket: ") + SendErrorWords(errno));
    return true;
}

void BoardSocket::Close()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

std::uint16_t BoardSocket::LocalPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (Fd < 0 || getsockname(Fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

bool BoardSocket::Send(const char *bytes, std::size_t length)
{
    if (Fd < 0 || length == 0)
        return false;
    const ssize_t sent =
        ::sendto(Fd, bytes, length, 0, reinterpret_cast<const sockaddr *>(&BoardAddress), sizeof BoardAddress);
    // A success clears the saved errno, so SendError() describes only the latest send.
    SendErrno = sent < 0 ? errno : 0;
    if (sent < 0)
        return false;
    Tapped(true, reinterpret_cast<const unsigned char *>(bytes), length);
    return true;
}

long BoardSocket::Receive(unsigned char *buffer, std::size_t cap, sockaddr_in &from)
{
    if (Fd < 0)
        return -1;
    socklen_t fromLength = sizeof from;
    from = sockaddr_in{};
    // MSG_TRUNC: the datagram's whole length, however little of it is copied.
    const ssize_t n =
        ::recvfrom(Fd, buffer, cap, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &fromLength);
    // A sender that is not a full IPv4 address is zeroed, so it can never match the board in
    // FromBoard.
    if (n >= 0 && (fromLength < sizeof from || from.sin_family != AF_INET))
        from = sockaddr_in{};
    return n < 0 ? -1 : static_cast<long>(n);
}

int BoardSocket::ReceiveBatch(Datagram *datagrams, int count)
{
    // The arrays below live on the stack, so one call takes at most 16 datagrams whatever `count`
    // asks for.
    constexpr int MOST = 16;
    if (Fd < 0 || count <= 0)
        return 0;
    count = count < MOST ? count : MOST;
    mmsghdr messages[MOST];
    iovec pieces[MOST];
    for (int i = 0; i < count; ++i) {
        pieces[i] = {datagrams[i].bytes, sizeof datagrams[i].bytes};
        messages[i] = mmsghdr{};
        datagrams[i].from = sockaddr_in{};
        messages[i].msg_hdr.msg_name = &datagrams[i].from;
        messages[i].msg_hdr.msg_namelen = sizeof datagrams[i].from;
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC: each datagram's whole length, however little of it is copied.
    const int n = ::recvmmsg(Fd, messages, unsigned(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n <= 0)
        return 0;
    for (int i = 0; i < n; ++i) {
        datagrams[i].length = messages[i].msg_len;
        // The same rule as Receive: a short or non-IPv4 sender is zeroed.
        if (messages[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || datagrams[i].from.sin_family != AF_INET)
            datagrams[i].from = sockaddr_in{};
    }
    return n;
}

bool BoardSocket::FromBoard(const sockaddr_in &from, std::size_t length)
{
    if (from.sin_addr.s_addr != BoardAddress.sin_addr.s_addr || from.sin_port != BoardAddress.sin_port) {
        // Counted so that a run that hears only others can say so.
        if (Foreign++ == 0)
            FirstForeign = SenderText(from);
        return false;
    }
    // Read only in part; counted so that a board that answers only so can be told.
    if (length > RX_DATAGRAM_BYTES)
        ++Oversize;
    // An empty datagram from the board is neither oversize nor to be read.
    return length > 0;
}

unsigned BoardSocket::ForeignDatagrams(std::string *firstFrom) const
{
    if (firstFrom)
        *firstFrom = FirstForeign;
    return Foreign;
}

std::string BoardSocket::SendError() const
{
    return SendErrno == 0 ? std::string() : SendErrorWords(SendErrno);
}

} // namespace Loop
