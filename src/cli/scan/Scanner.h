#pragma once

#include "DefaultPort.h"
#include "ScanRange.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct ScanSettings
{
    ScanRange range;
    std::uint16_t port = DEFAULT_BOOTLOADER_PORT;
    unsigned rate = 1000;     // datagrams per second
    unsigned tries = 3;       // READ_BOOT_INFO requests per silent address
    unsigned timeoutMs = 300; // between the tries to one address, and after the last
};

struct ScanAnswer
{
    std::uint32_t address = 0;
    unsigned major = 0;
    unsigned minor = 0;
    // From the first request to the answer: it includes the tries before a lost
    // answer, and it is not cut short by a board slower than the timeout.
    double rttMs = 0;
    unsigned requests = 0; // sent to it before its answer came
};

struct ScanOutcome
{
    std::vector<ScanAnswer> answers; // by address
    std::uint32_t addresses = 0;
    std::uint64_t sent = 0;        // datagrams that left the socket
    std::uint32_t unreachable = 0; // send errors or ICMP errors, no answer
    double seconds = 0;
};

// Asks every address of a range for its bootloader's version from one UDP socket, many
// requests in flight, paced at `rate`; an address gets `tries` requests `timeoutMs`
// apart until a valid READ_BOOT_INFO answer comes from it. A send that fails, or an
// ICMP error the system reports for an address, marks that address and the scan goes
// on. Answers from anywhere else are ignored. Blocking, one thread; Linux sockets.
class Scanner
{
public:
    explicit Scanner(ScanSettings settings);
    ~Scanner();
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    // False with the reason when the system gives no socket.
    bool Open(std::string &error);
    // Returns when every address has answered, failed or waited out its last try.
    ScanOutcome Run();

private:
    using Clock = std::chrono::steady_clock;
    enum class State : std::uint8_t { Asking, Answered, Unreachable };
    struct Probe
    {
        Clock::time_point first{};
        Clock::time_point last{};
        unsigned sent = 0;
        State state = State::Asking;
        ScanAnswer answer;
    };
    enum class SendResult { Sent, Failed, Busy };

    bool Finished() const;
    Clock::time_point NextWake() const;
    void Expire(Clock::time_point now);
    void SendDue(Clock::time_point now);
    bool NextToSend(Clock::time_point now, std::uint32_t &index) const;
    SendResult Send(std::uint32_t index);
    void Wait(Clock::time_point until);
    void ReadAnswers();
    void Take(std::uint32_t address, const unsigned char *data, std::size_t length);
    bool DrainErrors();
    ScanOutcome Outcome() const;

    const ScanSettings settings_;
    const Clock::duration interval_;
    const Clock::duration timeout_;
    const unsigned burst_;
    std::vector<unsigned char> request_;
    int fd_ = -1;

    std::vector<Probe> probes_;         // index = address - range.first
    std::deque<std::uint32_t> waiting_; // probes in the order of their last request
    std::uint32_t nextNew_ = 0;         // first probe never asked
    Clock::time_point start_{};
    Clock::time_point nextSend_{}; // pacing: the earliest time of the next request
    std::uint64_t sent_ = 0;
};
