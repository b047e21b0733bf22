// Fuzzes one board's whole run: a one-thread Run::Session over its BoardLink, through the
// chain the input picks (boot info, the compare first or not, erase, programming, the
// READ_CRC of the range and of its slices), with arbitrary datagrams between valid answers.
//
// Input: a byte for the chain, the tries of each command (1..4, no delay, so that a pass of
// the loop runs the retries and the give-up) and the slices; then a program of steps,
// each a byte and its operands: the valid answer to the command in flight (a READ_CRC's
// CRC the plan's whole range's, a slice's or any), the valid answer to another command,
// a datagram of arbitrary bytes from the board, the same from another port, a pass of the
// loop, the watchdog some seconds on, or the face's stop (Finish). Datagrams reach the link
// through ReceiveDatagram, as from its socket; the link has no socket, so nothing is sent.
// The rules, after every step and at the end: a run ends once (one Ended), and nothing is
// told after its end or after the face's stop; the Programmed figures never go backwards
// and never pass the total, and Completed comes once, after the last of them; the run's
// phase is Finished once it has ended; another port's datagrams change nothing; and a run
// that has not ended when the input is spent is ended by the watchdog, once.

#include "BoardLink.h"
#include "EventLoop.h"
#include "Session.h"
#include "SmallFirmware.h"
#include "Verification.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void Require(bool ok, const char *what)
{
    ::Require(ok, "fuzz_session", what);
}

struct Firmware
{
    Firmware()
        : frames(SmallFirmware(hex, "fuzz_session"))
    {
        for (unsigned slices = 1; slices <= 4; ++slices)
            plans.push_back(FileCrcPlan(hex, slices));
    }

    CHexManager hex;
    std::shared_ptr<const Loop::FirmwareFrames> frames;
    std::vector<CrcPlan> plans; // by slice count, 1 .. 4
};

const Firmware &TheFirmware()
{
    static const Firmware firmware;
    return firmware;
}

// The session's rules, checked on each event as it is told.
class Checker final : public Run::SessionListener
{
public:
    explicit Checker(std::uint32_t total)
        : Total(total)
    {}

    void OnEvent(Run::Session &, const Run::Event &event) override
    {
        ++Events;
        Require(!Ended, "an event after the run's end");
        Require(!Stopped, "an event after the face stopped the run");
        switch (event.kind()) {
        case Run::Event::Programmed: {
            const auto &p = event.As<Run::Step::Programmed>();
            Require(p.total == Total, "Programmed with another total");
            Require(p.records >= Records && p.records <= Total, "progress went backwards or past the total");
            Records = p.records;
            break;
        }
        case Run::Event::Completed:
            Require(!Completed, "Completed twice");
            Require(Records == Total, "Completed before the last batch was acknowledged");
            Completed = true;
            break;
        case Run::Event::Ended: Ended = true; break;
        default: break;
        }
    }

    std::uint32_t Total;
    unsigned long Events = 0;
    std::uint32_t Records = 0;
    bool Completed = false;
    bool Ended = false;
    bool Stopped = false;
};

// The link made first, reporting to the session made after it.
class Relay final : public Run::LinkEvents
{
public:
    Run::Session *To = nullptr;
    void BootInfo(bool present, unsigned char major, unsigned char minor) override
    {
        To->BootInfo(present, major, minor);
    }
    void Erased() override { To->Erased(); }
    void CrcAnswer(std::optional<USHORT> crc) override { To->CrcAnswer(crc); }
    void Programmed(std::int32_t records, std::int32_t total) override { To->Programmed(records, total); }
    void ProgramCompleted() override { To->ProgramCompleted(); }
    void NoAnswer(BYTE command) override { To->NoAnswer(command); }
};

constexpr Run::Chain CHAINS[] = {Run::Chain::Upgrade, Run::Chain::UpgradeVerified, Run::Chain::Compare,
                                 Run::Chain::UpgradeUnlessCurrent, Run::Chain::UpgradeVerifiedUnlessCurrent};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using Clock = Loop::EventLoop::Clock;
    const Firmware &firmware = TheFirmware();
    std::size_t at = 0;
    const auto next = [&] { return at < size ? data[at++] : std::uint8_t(0); };

    const std::uint8_t setup = next();
    const Run::Chain chain = CHAINS[(setup & 0x07) % 5];
    const auto tries = static_cast<USHORT>(1 + (setup >> 3 & 0x03));
    const CrcPlan &plan = firmware.plans[(setup >> 5) % firmware.plans.size()];
    Run::Timings timings;
    timings.connect = {tries, 0};
    timings.erase = {tries, 0};
    timings.program = {tries, 0};
    timings.crc = {tries, 0};

    Loop::EventLoop loop;
    Relay relay;
    Loop::BoardLink link(loop, firmware.frames, relay);
    Run::Session session(link, Run::Session::Threading::OneThread);
    relay.To = &session;
    Checker checker(firmware.frames->TotalRecords());
    session.Listen(&checker);
    session.Arm(timings, chain, plan);
    Require(session.Connect(), "READ_BOOT_INFO was not armed");

    const sockaddr_in board = link.BoardAddress();
    sockaddr_in stranger = board;
    stranger.sin_port = htons(6235);
    const Clock::time_point start = Clock::now();

    for (int step = 0; step < 4000 && at < size; ++step) {
        const std::uint8_t op = next();
        switch (op % 7) {
        case 0:
        case 1: {
            // The valid answer to the command in flight, or to another one.
            const BYTE command = op % 7 == 0 ? link.LastCommand() : BYTE(next() % 6);
            std::vector<unsigned char> answer;
            if (command == READ_CRC && (op & 0x80)) {
                // A CRC the session may be waiting for: the whole range's or a slice's.
                const std::size_t pick = next() % (plan.slices.size() + 1);
                const USHORT crc = pick == 0 ? plan.whole.crc : plan.slices[pick - 1].crc;
                const std::uint8_t operands[] = {std::uint8_t(crc & 0xFF), std::uint8_t(crc >> 8)};
                std::size_t from = 0;
                answer = ValidAnswer(command, operands, sizeof operands, from);
            } else {
                answer = ValidAnswer(command, data, size, at);
            }
            link.ReceiveDatagram(board, answer.data(), answer.size());
            break;
        }
        case 2:
        case 3: {
            const std::vector<unsigned char> bytes = ArbitraryDatagram(op, data, size, at);
            const unsigned long before = checker.Events;
            link.ReceiveDatagram(op % 7 == 2 ? board : stranger, bytes.data(), bytes.size());
            Require(op % 7 == 2 || checker.Events == before, "another port's datagram raised an event");
            break;
        }
        case 4: loop.RunOnce(Clock::now()); break;
        case 5: {
            const bool ended = session.Watch(start + std::chrono::seconds(next()));
            Require(!ended || checker.Ended, "the watchdog ended the run without an Ended");
            break;
        }
        default:
            if (!checker.Ended && !checker.Stopped) {
                session.Finish();
                checker.Stopped = true;
            }
            break;
        }
        Require(!checker.Ended || session.CurrentPhase() == Run::Phase::Finished, "ended, but not Finished");
    }

    // One end, always: a run the input left going is ended by the watchdog.
    if (!checker.Ended && !checker.Stopped) {
        Require(session.Watch(Clock::now() + std::chrono::hours(24)), "a run that went quiet was not ended");
        Require(checker.Ended, "the watchdog's end told no Ended");
    }
    link.Close();
    session.Release();
    return 0;
}
