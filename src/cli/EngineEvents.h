#pragma once

#include "BootLoader.h"
#include "CommandTimings.h"

#include <chrono>
#include <cstdint>
#include <optional>

// ostrelin-cli's process-wide engine and the callbacks that turn its worker's events
// into a queue the main thread reads.

struct EngineEvent
{
    enum Kind {
        Connected, // a, b: major, minor version
        Erased,
        Programmed, // a: records acknowledged so far; only when the whole percentage changed, and for the last batch
        Completed,  // the last batch acknowledged
        CrcAnswer,  // a: 1 when a CRC came with it, b: that CRC
        NoBootInfo, // READ_BOOT_INFO unanswered
        NoErase,
        NoProgram,
        NoCrc,      // READ_CRC unanswered
        CrcNotSent, // READ_CRC could not be built
    };
    Kind kind = Connected;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

// Where the run stands. Each callback acts only in its own phase, so a duplicated or
// late answer cannot start a step a second time (erase again, restart programming).
enum class RunPhase { Connecting, Erasing, Programming, Verifying, Finished };

struct EngineTimings
{
    CommandTiming erase;
    CommandTiming program;
    CommandTiming crc;
};

extern CBootLoader bl;

// What follows the boot info: the upgrade (erase, program, then READ_CRC when `verify`),
// or READ_CRC at once with nothing erased (--compare).
enum class RunChain { Upgrade, UpgradeVerified, Compare };

// Registers the callbacks and sets the tries the chain uses, then the phase to
// Connecting. Before the worker starts.
void ArmEngine(const EngineTimings &timings, RunChain chain);
bool SendTimed(char command, const CommandTiming &timing);
// The next event, or nothing after `timeout`. Main thread.
std::optional<EngineEvent> NextEngineEvent(std::chrono::milliseconds timeout);
// Records acknowledged so far in this run, updated by the worker with every
// PROGRAM_FLASH answer: the main thread reads the latest figures here between events.
std::uint32_t ProgrammedRecords();
RunPhase CurrentPhase();
// Ends the run for the callbacks: whatever arrives afterwards is ignored.
void FinishPhases();
