#include "CliRun.h"

#include "BoardRun.h"
#include "CliOptions.h"
#include "Engine.h"
#include "EnginePort.h"
#include "FirmwareFile.h"
#include "ProtocolTrace.h"
#include "Reporter.h"
#include "Run.h"
#include "StopSignals.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread wakes while it waits, to redraw the progress line.
constexpr auto TICK = std::chrono::milliseconds(100);

// Hands the shared run's events to `run` as they come and a tick between them, until it
// has ended; a stop signal ends it.
void Drive(BoardRun &run)
{
    Clock::time_point nextTick = Clock::now() + TICK;
    while (!run.Ended()) {
        if (const int signal = StopSignal()) {
            run.Stop(signal);
            break;
        }
        if (run.Between()) {
            run.Start();
            nextTick = Clock::now() + TICK;
            continue;
        }
        const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        if (const std::optional<Run::Event> event = Run::WaitEvent(std::max(untilTick, std::chrono::milliseconds(0))))
            run.OnEvent(*event);
        const Clock::time_point now = Clock::now();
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
    CatchStopSignals();
    if (options_.verbose > 0)
        bl.Ethernet.TapDatagrams(ProtocolTrace(options_.verbose, stderr));
    std::string error;
    FirmwareFigures figures;
    if (!LoadFirmwareToFlash(bl.HexManager, LocalPath(options_), options_.sha256, options_.records.Any(),
                             options_.firmwareFormat, figures, error)) {
        RunResult refused;
        refused.detail = error;
        refused.outcome = Outcome::FileRefused;
        refused.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        reporter_.Finished(refused);
        return refused;
    }
    const CrcPlan plan = FileCrcPlan(bl.HexManager, options_.crcSlices);
    EnginePort port;
    BoardRun run(options_, figures, plan, port, reporter_);
    if (const int signal = StopSignal())
        run.Stop(signal);
    else
        run.Start();
    Drive(run);
    return run.Result();
}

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
