// Fuzzes one board's link (BoardLink) between valid answers.
//
// Input: a program of steps, each a byte and its operands: arm a command (any code,
// tries 0..3, no delay, so that a pass of the loop runs its retries and give-up), a
// valid answer to the command armed last, a datagram of arbitrary bytes from the board,
// the same from another port, or one pass of the loop. Datagrams reach the link through
// ReceiveDatagram, the entry its socket's handler uses; the link has no socket, so
// nothing is sent anywhere. After every step the events must follow the rules: an event
// only for the command armed and still awaited (none after its answer or give-up until
// a new command is armed), Programmed figures that never go backwards and end at the
// total, ProgramCompleted at most once per PROGRAM_FLASH sequence, and nothing at all
// for another port's datagrams, for JMP_TO_APP or for a command armed with no try.

#include "BoardLink.h"
#include "EventLoop.h"
#include "FirmwareFrames.h"
#include "FrameCodec.h"
#include "Hex.h"
#include "SmallFirmware.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

void Require(bool ok, const char *what)
{
    ::Require(ok, "fuzz_link", what);
}

std::shared_ptr<const Loop::FirmwareFrames> MakeFrames()
{
    static CHexManager hex;
    return SmallFirmware(hex, "fuzz_link");
}

class Checker final : public Run::LinkEvents
{
public:
    explicit Checker(const Loop::FirmwareFrames &frames)
        : Frames(frames)
    {}

    // A command the fuzzer armed: `armed` is SendCommand's result.
    void Armed(BYTE command, bool armed, USHORT tries)
    {
        // JMP_TO_APP has no event; a command with no try is never sent.
        Awaited = armed && tries > 0 && command != JMP_TO_APP ? command : 0;
        Records = 0;
        Completed = false;
    }

    void BootInfo(bool present, unsigned char, unsigned char) override
    {
        Require(present, "a boot info without its version");
        Answered(READ_BOOT_INFO);
    }
    void Erased() override { Answered(ERASE_FLASH); }
    void CrcAnswer(std::optional<USHORT>) override { Answered(READ_CRC); }
    void Programmed(std::int32_t records, std::int32_t total) override
    {
        ++Events;
        Require(Awaited == PROGRAM_FLASH, "Programmed without a PROGRAM_FLASH in flight");
        Require(total == std::int32_t(Frames.TotalRecords()), "Programmed with another total");
        Require(records > Records && records <= total, "Programmed figures went backwards or past the total");
        Records = records;
    }
    void ProgramCompleted() override
    {
        ++Events;
        Require(Awaited == PROGRAM_FLASH && !Completed, "ProgramCompleted twice, or without programming");
        Require(Records == std::int32_t(Frames.TotalRecords()), "ProgramCompleted before the last batch");
        Completed = true;
        Awaited = 0;
    }
    void NoAnswer(BYTE command) override { Answered(command); }

    unsigned long Events = 0;

private:
    void Answered(BYTE command)
    {
        ++Events;
        Require(Awaited != 0, "an event after the last command was answered or given up");
        Require(command == Awaited, "an event of another command than the one armed");
        Awaited = 0;
    }

    const Loop::FirmwareFrames &Frames;
    BYTE Awaited = 0;
    std::int32_t Records = 0;
    bool Completed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const auto frames = MakeFrames();
    Loop::EventLoop loop;
    Checker checker(*frames);
    Loop::BoardLink link(loop, frames, checker);
    const sockaddr_in board = link.BoardAddress();
    sockaddr_in stranger = board;
    stranger.sin_port = htons(6235);

    std::size_t at = 0;
    const auto next = [&] { return at < size ? data[at++] : std::uint8_t(0); };
    for (int step = 0; step < 4000 && at < size; ++step) {
        const std::uint8_t op = next();
        switch (op % 6) {
        case 0: {
            const auto command = static_cast<char>(next() % 7);
            const auto tries = static_cast<USHORT>(next() % 4);
            const bool armed = op & 0x80 ? link.SendCrcRequest(0x9D000000, next(), 0x1234, tries, 0)
                                         : link.SendCommand(command, tries, 0);
            checker.Armed(op & 0x80 ? BYTE(READ_CRC) : BYTE(command), armed, tries);
            break;
        }
        case 1:
        case 2: {
            // The valid answer to the command armed last, or to another command.
            const BYTE command = op % 6 == 1 ? link.LastCommand() : BYTE(next() % 6);
            const std::vector<unsigned char> answer = ValidAnswer(command, data, size, at);
            link.ReceiveDatagram(board, answer.data(), answer.size());
            break;
        }
        case 3:
        case 4: {
            const std::vector<unsigned char> bytes = ArbitraryDatagram(op, data, size, at);
            const unsigned long before = checker.Events;
            link.ReceiveDatagram(op % 6 == 3 ? board : stranger, bytes.data(), bytes.size());
            Require(op % 6 == 3 || checker.Events == before, "another port's datagram raised an event");
            break;
        }
        default: loop.RunOnce(Loop::EventLoop::Clock::now()); break;
        }
        int sent = -1;
        int tries = -1;
        link.GetProgress(&sent, &tries);
        Require(sent <= tries || link.LastCommand() < READ_BOOT_INFO || link.LastCommand() > JMP_TO_APP,
                "more sent than allowed");
    }
    return 0;
}
