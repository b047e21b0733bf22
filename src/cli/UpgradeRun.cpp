/*
 * Runs --check, an upgrade and --compare against one process-wide bootloader engine. The main
 * thread scans the firmware, opens the UDP port, registers the callbacks, sets the phase and only
 * then starts the worker and sends READ_BOOT_INFO. Callbacks on the worker advance the shared
 * atomic phase by compare-and-swap, send the next command and push events into a queue. The main
 * thread waits on that queue in 100 ms ticks, turns events into reporter calls and an exit status,
 * redraws progress between them, and ends any phase that stays silent past its limit. It then
 * stops the worker, closes the port and reports the end exactly once.
 */
#include "UpgradeRun.h"

#include "BootLoader.h"
#include "CliOptions.h"
#include "FirmwareFile.h"
#include "Reporter.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The same commands, tries and delays as the window's upgrade run.
constexpr USHORT CONNECT_DELAY_MS = 200;
// With PhaseLimit's 5000 ms margin, the erase phase may stay silent for 3 × 5000 + 5000 = 20000 ms
// before it counts as stuck.
constexpr USHORT ERASE_TRIES = 3;
constexpr USHORT ERASE_DELAY_MS = 5000;
constexpr USHORT PROGRAM_TRIES = 3;
constexpr USHORT PROGRAM_DELAY_MS = 500;
// READ_CRC is the CLI's own: the board computes a CRC over the whole range first.
constexpr USHORT CRC_TRIES = 3;
constexpr USHORT CRC_DELAY_MS = 2000;

// How often the main thread wakes while it waits, to redraw the progress line.
constexpr auto TICK = std::chrono::milliseconds(100);
// Longest wait for JMP_TO_APP, which has no answer, to leave the socket.
constexpr auto JUMP_SEND_LIMIT = std::chrono::seconds(2);

// What the worker's callbacks tell the main thread.
struct Event
{
    // a and b carry a kind's data only where noted; the other kinds leave them 0.
    enum Kind {
        Connected,      // a, b: major, minor version
        Erased,
        Programmed,     // a: records handed out so far
        Completed,
        CrcAnswer,      // a: 1 when a CRC came with it, b: that CRC
        NoBootInfo,     // READ_BOOT_INFO unanswered
        NoErase,
        NoProgram,
        NoCrc,          // READ_CRC unanswered
        CrcNotSent,     // READ_CRC could not be built
    };
    Kind kind = Connected;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

// Many producers (the worker's callbacks), one consumer (the main thread's loop); events come out
// in the order they were pushed.
class EventQueue
{
public:
    void Push(Event event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        }
        // Notifying after the lock is released lets the woken thread take the mutex at once.
        ready_.notify_one();
    }

    // The next event, or nothing after `timeout`.
    std::optional<Event> Wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wakeups: nothing is returned until an event is queued or
        // the timeout passes with the queue still empty.
        if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); }))
            return std::nullopt;
        const Event event = events_.front();
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
};

// Where the run stands. Each callback acts only in its own phase, so a duplicated or
// late answer cannot start a step a second time (erase again, restart programming).
enum Phase : int { Connecting, Erasing, Programming, Verifying, Finished };

// The process-wide engine and the state its callbacks share with the main thread.
CBootLoader bl;
EventQueue events;
// Every callback checks this before acting, and none acts in Finished, so starting in Finished
// keeps answers from reaching callbacks before a run has set Connecting.
std::atomic<int> phase{Finished};
std::atomic<bool> verifyAfterProgramming{false};
// --compare: READ_CRC right after the boot info, no erase.
std::atomic<bool> compareOnly{false};

// Compare-and-swap: when two callbacks race, only one sees `from` and wins; the other gets false
// and the phase stays as the winner left it.
bool Advance(Phase from, Phase to)
{
    int expected = from;
    return phase.compare_exchange_strong(expected, to);
}

// Callbacks: all run on the engine's worker thread.

void CB_InfoReceived(int nargs, void *args)
{
    // Read once, so the phase chosen and the command sent below agree even if the flag changed
    // between the two reads.
    const bool compare = compareOnly;
    if (!Advance(Connecting, compare ? Verifying : Erasing))
        return;
    const auto *version = static_cast<const unsigned char *>(args);
    // Two version bytes are needed; with fewer, or no buffer, the board is reported as 0:0.
    const bool present = nargs >= 2 && version;
    events.Push({Event::Connected, present ? version[0] : 0u, present ? version[1] : 0u});
    if (!compare) {
        bl.SendCommand(ERASE_FLASH, ERASE_TRIES, ERASE_DELAY_MS);
    } else if (!bl.SendCommand(READ_CRC, CRC_TRIES, CRC_DELAY_MS)) {
        // Finished is set before the event is pushed, so a late callback can no longer act on this
        // run.
        phase = Finished;
        events.Push({Event::CrcNotSent});
    }
}

void CB_ProgramCompleted(int, void *)
{
    if (!Advance(Programming, verifyAfterProgramming ? Verifying : Finished))
        return;
    events.Push({Event::Completed});
    // Completed is queued before READ_CRC goes out, and the queue keeps order, so the main thread
    // reports Verifying before the board's CRC answer.
    if (verifyAfterProgramming && !bl.SendCommand(READ_CRC, CRC_TRIES, CRC_DELAY_MS)) {
        phase = Finished;
        events.Push({Event::CrcNotSent});
    }
}

void CB_FlashErased(int, void *)
{
    if (!Advance(Erasing, Programming))
        return;
    events.Push({Event::Erased});
    // A file with no record to send ends the way the engine ends programming.
    if (!bl.SendCommand(PROGRAM_FLASH, PROGRAM_TRIES, PROGRAM_DELAY_MS))
        CB_ProgramCompleted(0, nullptr);
}

void CB_LineWrited(int nargs, void *args)
{
    // Eight bytes hold the two 32-bit progress values; only the first, the records handed out, is
    // passed on, with a negative count sent as 0.
    if (phase != Programming || nargs < 8 || !args)
        return;
    std::int32_t progress[2] = {};
    std::memcpy(progress, args, sizeof progress);
    events.Push({Event::Programmed, static_cast<std::uint32_t>(progress[0] < 0 ? 0 : progress[0])});
}

void CB_CrcReceived(int, void *)
{
    // The first READ_CRC answer ends the phase; a= 0 tells the main thread that the answer came
    // without a CRC.
    if (!Advance(Verifying, Finished))
        return;
    USHORT crc = 0;
    if (bl.ReportedCrc(&crc))
        events.Push({Event::CrcAnswer, 1, crc});
    else
        events.Push({Event::CrcAnswer, 0, 0});
}

// Only a failure in the phase still current ends the run, so an unanswered command from an earlier
// phase is dropped.
void Failure(Phase in, Event::Kind kind)
{
    if (Advance(in, Finished))
        events.Push({kind});
}

void CB_FailedConnect(int, void *) { Failure(Connecting, Event::NoBootInfo); }
void CB_FailedErase(int, void *) { Failure(Erasing, Event::NoErase); }
void CB_FailedProgram(int, void *) { Failure(Programming, Event::NoProgram); }
void CB_FailedVerify(int, void *) { Failure(Verifying, Event::NoCrc); }

// Both RunUpgrade and RunCompare call this before starting the worker; the same callbacks serve
// both, and compareOnly tells them apart.
void RegisterCallbacks()
{
    bl.RegisterCallback(ON_READ_BOOT_INFO, CB_InfoReceived);
    bl.RegisterCallback(ON_READ_BOOT_INFO_NOACK, CB_FailedConnect);
    bl.RegisterCallback(ON_ERASE_FLASH, CB_FlashErased);
    bl.RegisterCallback(ON_ERASE_FLASH_NOACK, CB_FailedErase);
    bl.RegisterCallback(ON_PROGRAM_FLASH, CB_LineWrited);
    bl.RegisterCallback(ON_PROGRAM_FLASH_NOACK, CB_FailedProgram);
    bl.RegisterCallback(ON_PROGRAM_FLASH_COMPLETED, CB_ProgramCompleted);
    bl.RegisterCallback(ON_READ_CRC, CB_CrcReceived);
    bl.RegisterCallback(ON_READ_CRC_NOACK, CB_FailedVerify);
}

// Longest time a phase can pass without an event while the engine works normally: its
// tries, plus a margin. Past it the run is stuck (retries stopped by a stray answer
// while the frame's own answer was lost) and is ended as that phase's failure.
std::chrono::milliseconds PhaseLimit(int p, USHORT connectTries)
{
    constexpr int margin = 5000;
    switch (p) {
    case Connecting: return std::chrono::milliseconds(int(connectTries) * CONNECT_DELAY_MS + margin);
    case Erasing: return std::chrono::milliseconds(ERASE_TRIES * ERASE_DELAY_MS + margin);
    case Programming: return std::chrono::milliseconds(PROGRAM_TRIES * PROGRAM_DELAY_MS + margin);
    default: return std::chrono::milliseconds(CRC_TRIES * CRC_DELAY_MS + margin);
    }
}

// Tries(3, 500) gives "3 tries, 500 ms apart"; a count of 1 gives "1 try".
std::string Tries(USHORT tries, USHORT delayMs)
{
    return std::to_string(tries) + (tries == 1 ? " try" : " tries") + ", " + std::to_string(delayMs) + " ms apart";
}

// The width comes from `digits` and is zero-padded: Hex(0xAB, 4) gives "0x00AB", Hex(0x1000, 8)
// gives "0x00001000".
std::string Hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The window's own failure lines, handed to Reporter::Failed next to the detailed reason.
const char *const UNABLE_TO_CONNECT = "Unable to connect to the board";
const char *const SOMETHING_WENT_WRONG = "Something went wrong in firmware upgrade process";
const char *const VERIFICATION_FAILED = "FIRMWARE VERIFICATION FAILED";

// Sends JMP_TO_APP and waits until the worker has put it on the wire: it has one try
// and no answer, so only the engine's try count tells that it left.
bool SendJump()
{
    if (!bl.SendCommand(JMP_TO_APP, 1, 10))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + JUMP_SEND_LIMIT;
    for (;;) {
        int sent = 0;
        int tries = 0;
        bl.GetProgress(&sent, &tries);
        if (tries > 0 && sent >= tries)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// QFile::encodeName converts to the local file-system encoding, so the byte path handed to the
// scanner opens the same file Qt would.
std::string LocalPath(const QString &file) { return QFile::encodeName(file).toStdString(); }

} // namespace

// Uses its own CHexManager and opens no socket; a file that scans is reported with the Upgraded
// status, which the callers treat as success.
ExitStatus RunCheck(const CliOptions &options, Reporter &reporter)
{
    CHexManager hex;
    FirmwareFigures figures;
    std::string error;
    const std::string path = LocalPath(options.file);
    if (!ScanFirmware(hex, path, figures, error)) {
        reporter.Failed(ExitStatus::FileRefused, nullptr, error);
        return ExitStatus::FileRefused;
    }
    reporter.Checked(path, figures);
    return ExitStatus::Upgraded;
}

// The file is scanned into the engine's own HexManager, so the records programmed are the ones the
// figures describe.
ExitStatus RunUpgrade(const CliOptions &options, Reporter &reporter)
{
    FirmwareFigures figures;
    std::string error;
    if (!ScanFirmware(bl.HexManager, LocalPath(options.file), figures, error)) {
        reporter.Failed(ExitStatus::FileRefused, nullptr, error);
        return ExitStatus::FileRefused;
    }

    const std::string ip = options.ip.toStdString();
    bl.OpenPort(options.port, ip);
    if (!bl.GetPortOpenStatus()) {
        // The port is closed even though opening it failed, before the NoBoard report.
        bl.ClosePort();
        reporter.Failed(ExitStatus::NoBoard, UNABLE_TO_CONNECT, "cannot open a UDP socket");
        return ExitStatus::NoBoard;
    }

    // Callbacks, the verify flag and Connecting are all set before the worker starts; if an answer
    // came first, its callback would find Finished and drop it.
    RegisterCallbacks();
    verifyAfterProgramming = options.verify;
    phase = Connecting;
    reporter.Connecting(ip, options.port, options.connectTries);
    bl.CreateRxTxThread();
    bl.SendCommand(READ_BOOT_INFO, options.connectTries, CONNECT_DELAY_MS);

    const std::string where = ip + ":" + std::to_string(options.port);
    std::uint32_t records = 0;
    std::optional<ExitStatus> status;
    const char *windowLine = nullptr;
    // Every change of phase comes with an event, so silence is measured from the last one.
    auto last = std::chrono::steady_clock::now();

    while (!status) {
        const std::optional<Event> event = events.Wait(TICK);
        const auto now = std::chrono::steady_clock::now();
        if (!event) {
            const int p = phase;
            // The silence watchdog: phase is set to Finished before the status, so a callback
            // arriving late cannot advance this run any more.
            if (p != Finished && now - last > PhaseLimit(p, options.connectTries)) {
                phase = Finished;
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last).count();
                error = "the run is stuck: nothing heard from the board for " + std::to_string(seconds) + " s";
                // A stuck connection counts as no board, a stuck verification as a failed
                // verification, and any other phase as an unanswered command.
                status = p == Connecting ? ExitStatus::NoBoard
                         : p == Verifying ? ExitStatus::VerifyFailed
                                          : ExitStatus::CommandUnanswered;
                windowLine = p == Connecting ? UNABLE_TO_CONNECT : p == Verifying ? VERIFICATION_FAILED
                                                                                   : SOMETHING_WENT_WRONG;
                break;
            }
            // Between events the progress line shows how many tries of the current command have
            // gone out.
            int sent = 0;
            int tries = 0;
            bl.GetProgress(&sent, &tries);
            reporter.Tick(sent, tries);
            continue;
        }
        // Any event, even a progress one, restarts the silence count.
        last = now;
        switch (event->kind) {
        case Event::Connected:
            reporter.Connected(event->a, event->b);
            break;
        case Event::Erased:
            reporter.Erased(figures);
            break;
        case Event::Programmed:
            // Clamped to the file's record count, so a larger engine count is not shown or used as
            // an index past it; 0 records gives bytesAfter[0].
            records = std::min<std::uint32_t>(event->a, figures.records);
            reporter.Programmed(records, figures.bytesAfter[records]);
            break;
        case Event::Completed:
            reporter.Completed();
            // With --verify the loop keeps going with no status, until a CrcAnswer, NoCrc or
            // CrcNotSent event or the watchdog.
            if (options.verify) {
                reporter.Verifying(figures);
            } else {
                reporter.Upgraded();
                status = ExitStatus::Upgraded;
            }
            break;
        case Event::CrcAnswer:
            // A board that answers READ_CRC without a CRC still counts as upgraded; NoCrcReported
            // says that nothing was verified.
            if (!event->a) {
                reporter.NoCrcReported();
                reporter.Upgraded();
                status = ExitStatus::Upgraded;
            } else if (event->b == figures.crc) {
                reporter.Verified(figures, figures.crc);
                reporter.Upgraded();
                status = ExitStatus::Upgraded;
            } else {
                error = "verification failed: the board's CRC is " + Hex(event->b, 4) + ", the file's is "
                        + Hex(figures.crc, 4) + " (start " + Hex(figures.crcStart, 8) + ", length "
                        + std::to_string(figures.crcLength) + ")";
                status = ExitStatus::VerifyFailed;
                windowLine = VERIFICATION_FAILED;
            }
            break;
        case Event::NoBootInfo:
            error = "no answer to READ_BOOT_INFO from " + where + " ("
                    + Tries(options.connectTries, CONNECT_DELAY_MS) + ")";
            status = ExitStatus::NoBoard;
            windowLine = UNABLE_TO_CONNECT;
            break;
        case Event::NoErase:
            error = "no answer to ERASE_FLASH from " + where + " (" + Tries(ERASE_TRIES, ERASE_DELAY_MS) + ")";
            status = ExitStatus::CommandUnanswered;
            windowLine = SOMETHING_WENT_WRONG;
            break;
        case Event::NoProgram:
            // records is the last count a Programmed event gave, which is how far programming got.
            error = "no answer to PROGRAM_FLASH from " + where + " after " + std::to_string(records) + " of "
                    + std::to_string(figures.records) + " records (" + Tries(PROGRAM_TRIES, PROGRAM_DELAY_MS)
                    + "); the flash is partly programmed";
            status = ExitStatus::CommandUnanswered;
            windowLine = SOMETHING_WENT_WRONG;
            break;
        case Event::NoCrc:
            error = "verification failed: no answer to READ_CRC from " + where + " ("
                    + Tries(CRC_TRIES, CRC_DELAY_MS) + ")";
            status = ExitStatus::VerifyFailed;
            windowLine = VERIFICATION_FAILED;
            break;
        case Event::CrcNotSent:
            error = "verification failed: READ_CRC could not be built";
            status = ExitStatus::VerifyFailed;
            windowLine = VERIFICATION_FAILED;
            break;
        }
    }

    // The jump is tried only after a success; if it cannot be sent, the run fails without a window
    // line.
    if (*status == ExitStatus::Upgraded && options.jump) {
        reporter.Jumping();
        if (SendJump()) {
            reporter.Jumped();
        } else {
            error = "JMP_TO_APP could not be sent";
            status = ExitStatus::CommandUnanswered;
            windowLine = nullptr;
        }
    }

    // The worker is stopped before the port closes, so it no longer uses the socket.
    bl.ShutdownThread();
    bl.ClosePort();
    // Exactly one final report: Succeeded for Upgraded, otherwise Failed with the reason and the
    // window line.
    if (*status == ExitStatus::Upgraded)
        reporter.Succeeded();
    else
        reporter.Failed(*status, windowLine, error);
    return *status;
}

// --compare: the same connection as an upgrade, then READ_CRC over the file's range at
// once; nothing is erased or programmed. Kept apart from the upgrade's loop on purpose:
// it shares only the engine, the callbacks and their events.
ExitStatus RunCompare(const CliOptions &options, Reporter &reporter)
{
    FirmwareFigures figures;
    std::string error;
    if (!ScanFirmware(bl.HexManager, LocalPath(options.file), figures, error)) {
        reporter.Failed(ExitStatus::FileRefused, nullptr, error);
        return ExitStatus::FileRefused;
    }
    const std::string ip = options.ip.toStdString();
    bl.OpenPort(options.port, ip);
    if (!bl.GetPortOpenStatus()) {
        bl.ClosePort();
        reporter.Failed(ExitStatus::NoBoard, UNABLE_TO_CONNECT, "cannot open a UDP socket");
        return ExitStatus::NoBoard;
    }

    RegisterCallbacks();
    // Set before the worker starts, like the phase, so the first boot-info answer already takes
    // the compare path.
    compareOnly = true;
    phase = Connecting;
    reporter.Connecting(ip, options.port, options.connectTries);
    bl.CreateRxTxThread();
    bl.SendCommand(READ_BOOT_INFO, options.connectTries, CONNECT_DELAY_MS);

    const std::string where = ip + ":" + std::to_string(options.port);
    std::optional<ExitStatus> status;
    std::optional<std::uint16_t> boardCrc;
    const char *windowLine = nullptr;
    auto last = std::chrono::steady_clock::now();
    while (!status) {
        const std::optional<Event> event = events.Wait(TICK);
        const auto now = std::chrono::steady_clock::now();
        if (!event) {
            const int p = phase;
            if (p != Finished && now - last > PhaseLimit(p, options.connectTries)) {
                phase = Finished;
                error = "the run is stuck: nothing heard from the board for "
                        + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - last).count()) + " s";
                // Only a silent connection gets the window's line; a silent READ_CRC fails without
                // one.
                status = p == Connecting ? ExitStatus::NoBoard : ExitStatus::VerifyFailed;
                windowLine = p == Connecting ? UNABLE_TO_CONNECT : nullptr;
            } else {
                int sent = 0;
                int tries = 0;
                bl.GetProgress(&sent, &tries);
                reporter.Tick(sent, tries);
            }
            continue;
        }
        last = now;
        switch (event->kind) {
        case Event::Connected:
            reporter.ConnectedToCompare(event->a, event->b, figures);
            break;
        case Event::CrcAnswer:
            if (event->a) {
                boardCrc = std::uint16_t(event->b);
                // A matching CRC is reported with the Upgraded status, the one the callers treat
                // as success; a mismatch still has a boardCrc and so is reported by Compared, not
                // Failed.
                status = *boardCrc == figures.crc ? ExitStatus::Upgraded : ExitStatus::VerifyFailed;
            } else {
                error = "the board did not report a CRC: nothing to compare";
                status = ExitStatus::VerifyFailed;
            }
            break;
        case Event::NoBootInfo:
            error = "no answer to READ_BOOT_INFO from " + where + " ("
                    + Tries(options.connectTries, CONNECT_DELAY_MS) + ")";
            status = ExitStatus::NoBoard;
            windowLine = UNABLE_TO_CONNECT;
            break;
        case Event::NoCrc:
            error = "no answer to READ_CRC from " + where + " (" + Tries(CRC_TRIES, CRC_DELAY_MS) + ")";
            status = ExitStatus::VerifyFailed;
            break;
        case Event::CrcNotSent:
            error = "READ_CRC could not be built";
            status = ExitStatus::VerifyFailed;
            break;
        default: // an upgrade's events: not raised without an erase
            break;
        }
    }

    bl.ShutdownThread();
    bl.ClosePort();
    // Compared reports both a match and a mismatch; Failed is used only when no CRC came back.
    if (boardCrc)
        reporter.Compared(figures, *boardCrc);
    else
        reporter.Failed(*status, windowLine, error);
    return *status;
}
