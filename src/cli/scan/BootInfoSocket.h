#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One non-blocking UDP socket that asks bootloaders for their version: READ_BOOT_INFO
// out to any address, answers in with their sender, and the ICMP errors
// the system reports with the address they concern. The scan and the station's poll of
// its idle slots share it. Not thread-safe; Linux sockets.
class BootInfoSocket
{
public:
    // What the socket hears; the calls come from within Send, ReadAnswers and DrainErrors.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // A READ_BOOT_INFO answer with its version from `address` (its port is not
        // examined), read as an upgrade reads it (DecodeAnswer).
        virtual void Answered(std::uint32_t address, unsigned major, unsigned minor) = 0;
        // A request to `address` failed: no route, port or host unreachable.
        virtual void Unreachable(std::uint32_t address) = 0;
        // Whether a request to `address` is still wanted after queued errors were read.
        virtual bool Wanted(std::uint32_t address) = 0;
    };

    enum class SendResult { Sent, Failed, Busy };

    BootInfoSocket();
    ~BootInfoSocket();
    BootInfoSocket(const BootInfoSocket &) = delete;
    BootInfoSocket &operator=(const BootInfoSocket &) = delete;

    // False with the reason when the system gives no socket.
    bool Open(std::string &error);
    int Descriptor() const { return fd_; }

    // One READ_BOOT_INFO to `address`:`port` (host byte order). Busy: the system has no
    // room now, try later; Failed: this address cannot be reached.
    SendResult Send(std::uint32_t address, std::uint16_t port, Listener &listener);
    // Reads what is queued (a bounded number of datagrams, then the caller's pacing gets
    // its turn): answers and errors go to `listener`.
    void ReadAnswers(Listener &listener);
    // Reads the queued ICMP errors; true when there was one.
    bool DrainErrors(Listener &listener);
    // After poll() reported POLLERR: the errors, or a pending one that did not fit the
    // queue (read, or it would wake the caller at once forever).
    void ClearErrors(Listener &listener);

private:
    std::vector<unsigned char> request_;
    int fd_ = -1;
};
