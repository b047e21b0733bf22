// ostrelin-link-upgrade: one board's upgrade over a BoardLink on an EventLoop, the way a
// many-board run drives each of its boards, for its time beside the ping-pong of the
// same frames (ostrelin-pingpong --peer).
//
// The whole upgrade of one board: the file loaded and its frames built once, then
// READ_BOOT_INFO, ERASE_FLASH, every PROGRAM_FLASH frame and READ_CRC of the whole
// range against the board at --peer, with the tool's tries and delays. bench/run times
// the whole process.
//
// Output: one line of KEY=VALUE fields; exit 0 when the board reported the file's CRC.

#include "BoardLink.h"
#include "CommandTimings.h"
#include "EventLoop.h"
#include "FirmwareFrames.h"
#include "Hex.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = Loop::EventLoop::Clock;

double MsSince(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The run's chain, for one board: boot info, erase, program, check.
class Upgrade final : public Run::LinkEvents
{
public:
    Upgrade(Loop::EventLoop &loop, std::shared_ptr<const Loop::FirmwareFrames> frames)
        : Frames(frames)
        , Link(loop, std::move(frames), *this)
    {}

    void BootInfo(bool, unsigned char, unsigned char) override { Send(ERASE_FLASH, CommandTimings::EraseFlash); }
    void Erased() override
    {
        StreamStart = Clock::now();
        Send(PROGRAM_FLASH, CommandTimings::ProgramFlash);
    }
    void Programmed(std::int32_t, std::int32_t) override {}
    void ProgramCompleted() override
    {
        StreamMs = MsSince(StreamStart);
        Send(READ_CRC, CommandTimings::ReadCrc);
    }
    void CrcAnswer(std::optional<USHORT> crc) override
    {
        Verified = crc && *crc == Frames->RangeCrc();
        Done = true;
    }
    void NoAnswer(BYTE command) override
    {
        std::fprintf(stderr, "ostrelin-link-upgrade: no answer to command %u\n", unsigned(command));
        Done = true;
    }

    void Send(char command, const CommandTiming &t) { Link.SendCommand(command, t.tries, t.delayMs); }

    std::shared_ptr<const Loop::FirmwareFrames> Frames;
    Loop::BoardLink Link;
    Clock::time_point StreamStart;
    double StreamMs = 0;
    bool Done = false;
    bool Verified = false;
};

bool IsLoopback(const std::string &ip)
{
    in_addr a{};
    return ::inet_pton(AF_INET, ip.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

} // namespace

int main(int argc, char **argv)
{
    std::string peer;
    std::string file;
    int port = 6234;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--peer" && i + 1 < argc)
            peer = argv[++i];
        else if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (!arg.empty() && arg[0] != '-' && file.empty())
            file = arg;
        else {
            std::fprintf(stderr, "Usage: ostrelin-link-upgrade --peer ADDRESS [--port N] FILE.hex\n");
            return 1;
        }
    }
    // Benchmark traffic stays on this machine.
    if (file.empty() || !IsLoopback(peer) || port < 1 || port > 65535) {
        std::fprintf(stderr, "ostrelin-link-upgrade: need FILE.hex, a loopback --peer and a port 1..65535\n");
        return 1;
    }

    const Clock::time_point start = Clock::now();
    CHexManager hex;
    if (!hex.LoadHexFile(file.c_str())) {
        std::fprintf(stderr, "ostrelin-link-upgrade: %s\n", hex.LastError().c_str());
        return 2;
    }
    const double loadMs = MsSince(start);
    const Clock::time_point building = Clock::now();
    std::string error;
    auto frames = Loop::FirmwareFrames::Build(hex, &error);
    if (!frames) {
        std::fprintf(stderr, "ostrelin-link-upgrade: %s: %s\n", file.c_str(), error.c_str());
        return 2;
    }
    const double buildMs = MsSince(building);

    Loop::EventLoop loop;
    Upgrade upgrade(loop, frames);
    if (!upgrade.Link.Open(peer, static_cast<std::uint16_t>(port), &error)) {
        std::fprintf(stderr, "ostrelin-link-upgrade: %s\n", error.c_str());
        return 3;
    }
    upgrade.Send(READ_BOOT_INFO, CommandTimings::ReadBootInfo);
    // Bounded: the longest the tries of every command can take, and more.
    loop.RunUntil([&] { return upgrade.Done; }, Clock::now() + std::chrono::minutes(5));

    std::printf("link frames=%zu records=%u wire_bytes=%zu load_ms=%.2f build_ms=%.2f stream_ms=%.2f "
                "us_per_frame=%.2f total_ms=%.2f verified=%d\n",
                frames->Count(), frames->TotalRecords(), frames->WireBytes(), loadMs, buildMs, upgrade.StreamMs,
                upgrade.StreamMs * 1000.0 / frames->Count(), MsSince(start), upgrade.Verified ? 1 : 0);
    return upgrade.Verified ? 0 : 4;
}
