/*
 * Loads and validates the firmware file and builds its CRC plan before anything reaches the
 * network; with --serial-at the board's own image then takes the file's place. A refused file ends
 * the run through Refused, which reports Finished. Otherwise a BoardRun over an EnginePort is
 * started, or stopped at once if a signal is already pending, and Drive feeds it the shared run's
 * events and a tick about every 100 ms until it has ended. Afterwards the serial's end is stored.
 * RunCheck is the --check path: validation and figures only.
 */
#include "CliRun.h"

#include "BoardRun.h"
#include "BoardSerials.h"
#include "CliOptions.h"
#include "Engine.h"
#include "EnginePort.h"
#include "FirmwareFile.h"
#include "NeighbourTable.h"
#include "ProtocolTrace.h"
#include "Reporter.h"
#include "ResultWord.h"
#include "Run.h"
#include "StopSignals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread wakes while it waits, to redraw the progress line.
constexpr auto TICK = std::chrono::milliseconds(100);

// Hands the shared run's events to `run` as they come and a tick between them, until it
// has ended; a stop signal ends it.
void Drive(BoardRun &run)
{
    // The first tick comes one full period after driving begins.
    Clock::time_point nextTick = Clock::now() + TICK;
    while (!run.Ended()) {
        // WaitEvent's timeout is never longer than TICK, so a signal caught while waiting is acted
        // on within about one tick.
        if (const int signal = StopSignal()) {
            // Stop ends the run, so the loop would exit anyway; the break avoids one more wait.
            run.Stop(signal);
            break;
        }
        // The next attempt is started at once, and its first tick is a full period away.
        if (run.Between()) {
            run.Start();
            nextTick = Clock::now() + TICK;
            continue;
        }
        // A late loop makes this negative; it is clamped to zero so WaitEvent only polls. For
        // example, a tick missed by 30 ms gives -30, then 0.
        const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        if (const std::optional<Run::Event> event = Run::WaitEvent(std::max(untilTick, std::chrono::milliseconds(0))))
            run.OnEvent(*event);
        const Clock::time_point now = Clock::now();
        // Only a running attempt is ticked. The next tick is set from now, not from the missed
        // time, so late ticks don't bunch up.
        if (run.Running() && now >= nextTick) {
            run.OnTick(now);
            nextTick = now + TICK;
        }
    }
}

} // namespace

RunResult CliRun::Run()
{
    const Clock::time_point start = Clock::now();
    // Signals are caught from the start, so one that arrives while the file loads is seen below,
    // before any attempt.
    CatchStopSignals();
    if (options_.verbose > 0)
        bl.Ethernet.TapDatagrams(ProtocolTrace(options_.verbose, stderr));
    std::string error;
    FirmwareSource source;
    FirmwareFigures figures;
    // A board's own image is made from the file's whole text: only a run without serials
    // loads it in pieces.
    const bool loaded = options_.serials.requested
                            ? ReadFirmware(LocalPath(options_), options_.sha256, options_.records.Any(), source, error)
                                  && ScanFirmware(bl.HexManager, source, options_.firmwareFormat, figures, error)
                            : LoadFirmwareToFlash(bl.HexManager, LocalPath(options_), options_.sha256,
                                                  options_.records.Any(), options_.firmwareFormat, figures, error);
    if (!loaded)
        return Refused(Outcome::FileRefused, error, start);
    // Built from the file loaded into the engine's HexManager; with serials it is replaced by the
    // own image's plan.
    CrcPlan plan = FileCrcPlan(bl.HexManager, options_.crcSlices);
    std::unique_ptr<BoardSerials> serials;
    SerialFirmware own;
    if (options_.serials.requested) {
        // Make may set a more specific refusal; FileRefused is the default.
        Outcome refusal = Outcome::FileRefused;
        serials = BoardSerials::Make(options_, bl.HexManager, figures, error, refusal);
        if (!serials)
            return Refused(refusal, error, start);
        // The engine sends the board's own image: it takes the file's place.
        const QString where = QString("%1:%2").arg(options_.ip).arg(options_.port);
        if (!serials->Take(where, NeighbourMac(options_.ip), bl.HexManager, own, error))
            return Refused(Outcome::RecordsUnwritable, error, start);
        // From here BoardRun and its reports describe the image actually sent, not the file.
        figures = own.figures;
        plan = own.plan;
    }
    EnginePort port;
    // BoardRun keeps references to figures, plan and port; these locals outlive it because Drive
    // returns before Run does.
    BoardRun run(options_, figures, plan, port, reporter_);
    // The header requires GiveSerial before Start.
    if (serials)
        run.GiveSerial(own.serial);
    // A signal caught during loading stops the run before any attempt: it ends Interrupted, and
    // Drive returns at once.
    if (const int signal = StopSignal())
        run.Stop(signal);
    else
        run.Start();
    Drive(run);
    // The serial's end is stored whatever the outcome, from the result word and MAC. A failure
    // here is printed and flagged, but the run's result is left as it is.
    if (serials && !serials->Finish(own, ResultWordOf(run.Result()), QString::fromStdString(run.Result().mac), error)) {
        std::fprintf(stderr, "ostrelin-cli: error: %s\n", error.c_str());
        serialLost_ = true;
    }
    return run.Result();
}

RunResult CliRun::Refused(Outcome outcome, const std::string &detail, Clock::time_point start)
{
    RunResult refused;
    refused.detail = detail;
    refused.outcome = outcome;
    refused.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    reporter_.Finished(refused);
    return refused;
}

// Uses its own CHexManager, not the engine's. The result stays FileRefused unless CheckFirmware
// succeeds. Finished is reported in both cases.
RunResult RunCheck(const CliOptions &options, Reporter &reporter)
{
    CHexManager hex;
    FirmwareFigures figures;
    RunResult result;
    result.outcome = Outcome::FileRefused;
    const std::string path = LocalPath(options);
    if (CheckFirmware(hex, path, options.sha256, options.json, options.firmwareFormat, figures, result.detail)) {
        reporter.Checked(SourceName(path), figures);
        result.outcome = Outcome::Checked;
    }
    reporter.Finished(result);
    return result;
}
