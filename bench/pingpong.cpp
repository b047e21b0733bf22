// ostrelin-pingpong: the fastest the PROGRAM_FLASH exchange can go over loopback.
//
// The frames are the tool's own: the engine's SendCommand builds them from the HEX
// file exactly as during an upgrade (same batching, same bytes), all of them before
// the clock starts. A sender with a blocking UDP socket then sends each one and waits
// for its answer, stop-and-wait. By default the answers come from a responder thread
// on its own loopback address that answers every datagram at once with the frame of
// its command byte alone; with --peer they come from whatever listens there (the
// board simulator), which separates the simulator's share of an upgrade from the
// tool's.
//
// Output: one "run=I ms=T" line per run, then one summary line of KEY=VALUE fields.

#include "BootLoader.h"
#include "FrameCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int ANSWER_TIMEOUT_MS = 1000; // loopback loses nothing; a stall is a failure
constexpr int MAX_RUNS = 100;

struct Options
{
    std::string file;
    std::string responderIp = "127.0.0.91";
    std::string peerIp;      // empty: own responder
    std::string lengthsFile; // where to write each frame's length, one per line
    int port = 6234;
    int runs = 5;
};

struct Frames
{
    std::vector<std::vector<char>> frames;
    std::size_t records = 0;
    std::size_t dataBytes = 0; // payload bytes of the data records (type 00)
    std::size_t wireBytes = 0;
    std::uint64_t digest = 0; // FNV-1a over every frame, to tell one batching from another
};

// Owns one UDP socket descriptor.
class Socket
{
public:
    Socket()
        : fd_(::socket(AF_INET, SOCK_DGRAM, 0))
    {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

void Usage(std::FILE *to)
{
    std::fprintf(to,
                 "Usage: ostrelin-pingpong [--runs N] [--responder-ip ADDRESS | --peer ADDRESS] [--port N] "
                 "[--lengths FILE] FILE.hex\n"
                 "Sends the PROGRAM_FLASH frames the tool would send for FILE.hex, stop-and-wait over\n"
                 "loopback, and reports records/s and KiB/s (of firmware data).\n"
                 "  --runs N               timed runs (default 5, at most %d)\n"
                 "  --responder-ip ADDRESS loopback address of the own responder (default 127.0.0.91)\n"
                 "  --peer ADDRESS         no own responder: the peer at ADDRESS answers (after an\n"
                 "                         ERASE_FLASH sent before each run)\n"
                 "  --port N               UDP port (default 6234)\n"
                 "  --lengths FILE         write the length of each frame to FILE, one per line\n",
                 MAX_RUNS);
}

bool IsLoopback(const std::string &ip)
{
    in_addr a{};
    return ::inet_pton(AF_INET, ip.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            std::exit(0);
        } else if (arg == "--runs" && hasValue) {
            o.runs = std::atoi(argv[++i]);
        } else if (arg == "--responder-ip" && hasValue) {
            o.responderIp = argv[++i];
        } else if (arg == "--peer" && hasValue) {
            o.peerIp = argv[++i];
        } else if (arg == "--lengths" && hasValue) {
            o.lengthsFile = argv[++i];
        } else if (arg == "--port" && hasValue) {
            o.port = std::atoi(argv[++i]);
        } else if (!arg.empty() && arg[0] != '-' && o.file.empty()) {
            o.file = arg;
        } else {
            std::fprintf(stderr, "ostrelin-pingpong: unexpected argument '%s'\n", arg.c_str());
            return false;
        }
    }
    if (o.file.empty() || o.runs < 1 || o.runs > MAX_RUNS || o.port < 1 || o.port > 65535) {
        std::fprintf(stderr, "ostrelin-pingpong: need FILE.hex, 1..%d runs and a port 1..65535\n", MAX_RUNS);
        return false;
    }
    // Benchmark traffic stays on this machine.
    const std::string &target = o.peerIp.empty() ? o.responderIp : o.peerIp;
    if (!IsLoopback(target)) {
        std::fprintf(stderr, "ostrelin-pingpong: %s is not a loopback address (127.0.0.0/8)\n", target.c_str());
        return false;
    }
    return true;
}

// The PROGRAM_FLASH frames of a whole upgrade, built by the engine itself: the first
// with the file rewound, the others continuing where the previous one stopped, as
// HandleResponse does after each answer.
bool BuildFrames(const std::string &file, Frames &out)
{
    auto engine = std::make_unique<CBootLoader>();
    if (!engine->LoadHexFile(file.c_str())) {
        std::fprintf(stderr, "ostrelin-pingpong: %s\n", engine->HexManager.LastError().c_str());
        return false;
    }
    engine->ResetHexFilePtr = true;
    while (engine->SendCommand(PROGRAM_FLASH, 3, 500)) {
        engine->ResetHexFilePtr = false;
        out.frames.emplace_back(engine->TxPacket, engine->TxPacket + engine->TxPacketLen);
        out.wireBytes += engine->TxPacketLen;
    }
    out.records = engine->HexManager.HexCurrLineNo;

    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const auto &f : out.frames) {
        for (const char c : f)
            h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        h = (h ^ 0xFF) * 0x100000001b3ULL; // frame boundary
    }
    out.digest = h;

    // Firmware data bytes, for KiB/s: decode each frame and walk its records.
    for (const auto &f : out.frames) {
        std::vector<unsigned char> payload;
        if (!DecodeFrame(reinterpret_cast<const unsigned char *>(f.data()), f.size(), payload))
            return false;
        for (std::size_t at = 1; at + 5 <= payload.size();) {
            const std::size_t len = payload[at];
            if (payload[at + 3] == 0x00)
                out.dataBytes += len;
            at += 5 + len;
        }
    }
    return !out.frames.empty();
}

// One line per frame, for a cross-check against what the tool sends.
bool WriteLengths(const std::string &path, const Frames &frames)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (const auto &frame : frames.frames)
        std::fprintf(f, "%zu\n", frame.size());
    return std::fclose(f) == 0;
}

sockaddr_in Address(const std::string &ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

bool SetReceiveTimeout(int fd, int ms)
{
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Answers each datagram with the frame of its command byte alone, until stopped.
class Responder
{
public:
    bool Start(const std::string &ip, int port)
    {
        const sockaddr_in a = Address(ip, port);
        // A short receive timeout lets the loop see the stop request.
        if (socket_.fd() < 0 || !SetReceiveTimeout(socket_.fd(), 100)
            || ::bind(socket_.fd(), reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "ostrelin-pingpong: cannot listen on %s:%d: %s\n", ip.c_str(), port,
                         std::strerror(errno));
            return false;
        }
        for (unsigned char c = 0; c < 8; ++c)
            answers_[c] = EncodeFrame(std::vector<unsigned char>{c});
        thread_ = std::thread([this] { Loop(); });
        return true;
    }

    ~Responder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Loop()
    {
        unsigned char in[2048];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(socket_.fd(), in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
            if (n < 2)
                continue;
            // The command byte follows SOH, behind a DLE when it is a control byte.
            const unsigned char command = (in[1] == DLE && n > 2) ? in[2] : in[1];
            const auto &answer = answers_[command & 7];
            ::sendto(socket_.fd(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr *>(&from), fromLen);
        }
    }

    Socket socket_;
    std::vector<unsigned char> answers_[8];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One request and its answer, which must be exactly `expected`.
bool Exchange(int fd, const char *frame, std::size_t len, const std::vector<unsigned char> &expected)
{
    if (::send(fd, frame, len, 0) != static_cast<ssize_t>(len)) {
        std::fprintf(stderr, "ostrelin-pingpong: send: %s\n", std::strerror(errno));
        return false;
    }
    unsigned char in[2048];
    const ssize_t n = ::recv(fd, in, sizeof in, 0);
    if (n < 0) {
        std::fprintf(stderr, "ostrelin-pingpong: no answer within %d ms: %s\n", ANSWER_TIMEOUT_MS,
                     std::strerror(errno));
        return false;
    }
    if (static_cast<std::size_t>(n) != expected.size() || std::memcmp(in, expected.data(), expected.size()) != 0) {
        std::fprintf(stderr, "ostrelin-pingpong: unexpected answer of %zd bytes\n", n);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage(stderr);
        return 1;
    }

    Frames frames;
    if (!BuildFrames(options.file, frames)) {
        std::fprintf(stderr, "ostrelin-pingpong: no PROGRAM_FLASH frame could be built from %s\n",
                     options.file.c_str());
        return 2;
    }

    if (!options.lengthsFile.empty() && !WriteLengths(options.lengthsFile, frames)) {
        std::fprintf(stderr, "ostrelin-pingpong: cannot write %s\n", options.lengthsFile.c_str());
        return 2;
    }

    std::unique_ptr<Responder> responder;
    if (options.peerIp.empty()) {
        responder = std::make_unique<Responder>();
        if (!responder->Start(options.responderIp, options.port))
            return 3;
    }

    Socket sender;
    const sockaddr_in to = Address(options.peerIp.empty() ? options.responderIp : options.peerIp, options.port);
    if (sender.fd() < 0 || !SetReceiveTimeout(sender.fd(), ANSWER_TIMEOUT_MS)
        || ::connect(sender.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "ostrelin-pingpong: cannot open the sender: %s\n", std::strerror(errno));
        return 3;
    }

    const std::vector<unsigned char> programAnswer = EncodeFrame(std::vector<unsigned char>{PROGRAM_FLASH});
    const std::vector<unsigned char> eraseAnswer = EncodeFrame(std::vector<unsigned char>{ERASE_FLASH});
    const std::vector<unsigned char> eraseRequest = EncodeFrame(std::vector<unsigned char>{ERASE_FLASH});

    std::vector<double> ms;
    for (int run = 0; run < options.runs; ++run) {
        // A board (or the simulator) is programmed after an erase; untimed.
        if (!Exchange(sender.fd(), reinterpret_cast<const char *>(eraseRequest.data()), eraseRequest.size(),
                      eraseAnswer))
            return 4;
        const auto start = std::chrono::steady_clock::now();
        for (const auto &f : frames.frames) {
            if (!Exchange(sender.fd(), f.data(), f.size(), programAnswer))
                return 4;
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        ms.push_back(took.count());
        std::printf("run=%d ms=%.2f\n", run + 1, took.count());
    }

    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median =
        sorted.size() % 2 ? sorted[sorted.size() / 2] : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    const double seconds = median / 1000.0;
    std::printf("pingpong peer=%s frames=%zu records=%zu data_bytes=%zu wire_bytes=%zu digest=%016llx runs=%d "
                "median_ms=%.2f us_per_frame=%.2f records_per_s=%.0f kib_per_s=%.0f\n",
                options.peerIp.empty() ? "responder" : options.peerIp.c_str(), frames.frames.size(), frames.records,
                frames.dataBytes, frames.wireBytes, static_cast<unsigned long long>(frames.digest), options.runs,
                median, median * 1000.0 / frames.frames.size(), frames.records / seconds,
                frames.dataBytes / 1024.0 / seconds);
    return 0;
}
