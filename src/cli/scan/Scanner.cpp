#include "Scanner.h"

#include "BootLoaderTypes.h"
#include "FrameCodec.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t BOOT_INFO_LENGTH = 5; // command, two bytes not interpreted, major, minor
constexpr std::size_t MAX_DATAGRAM = 1500;  // more than any answer: a longer one is cut, so refused
constexpr int SEND_ATTEMPTS = 3;            // per request, when earlier errors stand in the way
constexpr int READS_PER_WAKE = 256;         // then the pacing gets its turn again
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

Scanner::Scanner(ScanSettings settings)
    : settings_(std::move(settings))
    , interval_(std::chrono::nanoseconds(1'000'000'000 / std::max(1u, settings_.rate)))
    , timeout_(std::chrono::milliseconds(settings_.timeoutMs))
    // Requests leave in small bursts (5 ms worth) so that pacing costs few wake-ups.
    , burst_(std::max(1u, settings_.rate / 200))
    , request_(EncodeFrame(std::vector<unsigned char>{READ_BOOT_INFO}))
    , probes_(settings_.range.Count())
{}

Scanner::~Scanner()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Scanner::Open(std::string &error)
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

ScanOutcome Scanner::Run()
{
    start_ = Clock::now();
    nextSend_ = start_;
    // Never reached by a working scan: twice its planned time and then some.
    const Clock::duration planned =
        interval_ * (std::int64_t(probes_.size()) * settings_.tries) + timeout_ * settings_.tries;
    const Clock::time_point deadline = start_ + 2 * planned + std::chrono::seconds(10);
    while (!Finished()) {
        const Clock::time_point now = Clock::now();
        if (now > deadline)
            break;
        Expire(now);
        SendDue(now);
        if (!Finished())
            Wait(std::min(NextWake(), deadline));
    }
    return Outcome();
}

bool Scanner::Finished() const
{
    return nextNew_ == probes_.size() && waiting_.empty();
}

// Drops what needs no more requests from the front of the queue: answered, failed, or
// waited out after the last try.
void Scanner::Expire(Clock::time_point now)
{
    while (!waiting_.empty()) {
        const Probe &probe = probes_[waiting_.front()];
        if (probe.state == State::Asking && (probe.last + timeout_ > now || probe.sent < settings_.tries))
            return;
        waiting_.pop_front();
    }
}

bool Scanner::NextToSend(Clock::time_point now, std::uint32_t &index) const
{
    if (!waiting_.empty() && probes_[waiting_.front()].last + timeout_ <= now) {
        index = waiting_.front();
        return true;
    }
    if (nextNew_ < probes_.size()) {
        index = nextNew_;
        return true;
    }
    return false;
}

void Scanner::SendDue(Clock::time_point now)
{
    // Time spent elsewhere is not saved up beyond one burst.
    if (nextSend_ + interval_ * burst_ < now)
        nextSend_ = now - interval_ * burst_;
    for (unsigned n = 0; n < 2 * burst_ && nextSend_ <= now; ++n) {
        Expire(now);
        std::uint32_t index = 0;
        if (!NextToSend(now, index))
            return;
        const SendResult result = Send(index);
        if (result == SendResult::Busy) {
            nextSend_ = now + interval_;
            return;
        }
        if (index == nextNew_)
            ++nextNew_;
        else
            waiting_.pop_front();
        if (result == SendResult::Sent)
            waiting_.push_back(index);
        nextSend_ += interval_;
    }
}

Scanner::SendResult Scanner::Send(std::uint32_t index)
{
    Probe &probe = probes_[index];
    const sockaddr_in to = SocketAddress(settings_.range.first + index, settings_.port);
    for (int attempt = 0; attempt < SEND_ATTEMPTS && probe.state == State::Asking; ++attempt) {
        const ssize_t n =
            ::sendto(fd_, request_.data(), request_.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n == ssize_t(request_.size())) {
            probe.last = Clock::now();
            if (probe.sent++ == 0)
                probe.first = probe.last;
            ++sent_;
            return SendResult::Sent;
        }
        if (n < 0 && Transient(errno))
            return SendResult::Busy;
        // The system hands a queued ICMP error to the next call, so the error may be an
        // earlier request's: those are read with their own address and this request is
        // sent again. An error with nothing queued is this request's own.
        if (n >= 0 || !DrainErrors())
            break;
    }
    if (probe.state == State::Asking)
        probe.state = State::Unreachable;
    return SendResult::Failed;
}

Scanner::Clock::time_point Scanner::NextWake() const
{
    Clock::time_point wake = Clock::time_point::max();
    if (nextNew_ < probes_.size())
        wake = nextSend_ + interval_ * (burst_ - 1);
    if (!waiting_.empty())
        wake = std::min(wake, std::max(probes_[waiting_.front()].last + timeout_, nextSend_));
    return wake;
}

void Scanner::Wait(Clock::time_point until)
{
    const auto left = std::max(Clock::duration::zero(), until - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    pollfd fd{fd_, POLLIN, 0};
    if (::ppoll(&fd, 1, &timeout, nullptr) <= 0)
        return;
    if ((fd.revents & POLLERR) && !DrainErrors()) {
        // An error whose report did not fit the queue: read it, or it would wake us at once forever.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (fd.revents & POLLIN)
        ReadAnswers();
}

void Scanner::ReadAnswers()
{
    unsigned char buffer[MAX_DATAGRAM];
    for (int i = 0; i < READS_PER_WAKE; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // A queued ICMP error stands in front of the datagrams.
            if (!DrainErrors() && error != EINTR)
                return;
            continue;
        }
        if (std::size_t(n) <= sizeof buffer && from.sin_family == AF_INET)
            Take(ntohl(from.sin_addr.s_addr), buffer, std::size_t(n));
    }
}

// Only a whole, valid READ_BOOT_INFO answer from an address that was asked counts;
// the sender's port is not examined.
void Scanner::Take(std::uint32_t address, const unsigned char *data, std::size_t length)
{
    if (!settings_.range.Contains(address))
        return;
    Probe &probe = probes_[address - settings_.range.first];
    std::vector<unsigned char> payload;
    if (probe.sent == 0 || probe.state == State::Answered || !DecodeFrame(data, length, payload)
        || payload.size() < BOOT_INFO_LENGTH || payload[0] != READ_BOOT_INFO)
        return;
    probe.state = State::Answered;
    probe.answer.address = address;
    probe.answer.major = payload[3];
    probe.answer.minor = payload[4];
    probe.answer.rttMs = std::chrono::duration<double, std::milli>(Clock::now() - probe.first).count();
    probe.answer.requests = probe.sent;
}

// Marks the addresses of the queued ICMP errors; true when there was one.
bool Scanner::DrainErrors()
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
        const std::uint32_t address = ntohl(to.sin_addr.s_addr);
        if (to.sin_family != AF_INET || !settings_.range.Contains(address))
            continue;
        Probe &probe = probes_[address - settings_.range.first];
        if (probe.state == State::Asking)
            probe.state = State::Unreachable;
    }
    return any;
}

ScanOutcome Scanner::Outcome() const
{
    ScanOutcome outcome;
    outcome.addresses = std::uint32_t(probes_.size());
    outcome.sent = sent_;
    for (const Probe &probe : probes_) {
        if (probe.state == State::Answered)
            outcome.answers.push_back(probe.answer);
        else if (probe.state == State::Unreachable)
            ++outcome.unreachable;
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return outcome;
}
