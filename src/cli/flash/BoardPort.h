#pragma once

#include "RunEvent.h"
#include "RunTimings.h"
#include "Verification.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// What the link told of itself over an attempt, for the run's reasons.
struct LinkCounters
{
    unsigned foreign = 0;       // datagrams from other addresses
    std::string firstForeign;   // the first one's sender, "ADDRESS:PORT"
    unsigned oversize = 0;      // datagrams from the board too long to be answers
    std::string sendError;      // why the last request could not be sent, or empty
    unsigned shortBootInfo = 0; // READ_BOOT_INFO answers without the version
};

// One board as its run (BoardRun) drives it, attempt by attempt: Open, Arm, Connect,
// then events until one ends the attempt (TakeEvent, or the driver hands them over),
// Watch between them, Finish to end it early, Jump after a success, Close. The window's
// engine `bl` with the shared run is one such port; a board of a many-board run has its
// own. Calls come from the driver's thread, one at a time.
class BoardPort
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~BoardPort() = default;

    // Opens the socket to the board; false when none could be opened (nothing is left
    // open then).
    virtual bool Open(const std::string &ip, unsigned port) = 0;
    // Sets up an attempt of `chain`: its timings and the range and slices that READ_CRC is
    // checked against; no events, no progress and nothing armed from an earlier one.
    // Never sends.
    virtual void Arm(const Run::Timings &timings, Run::Chain chain, const CrcPlan &plan) = 0;
    // Starts the link and sends READ_BOOT_INFO; false when nothing was armed.
    virtual bool Connect() = 0;
    // Ends the attempt for the link (a stop): nothing further is chained.
    virtual void Finish() = 0;
    // Stops the link, closes the socket and releases the attempt; nothing is sent after.
    virtual void Close() = 0;

    // The oldest event not yet handed over, or nothing at once; never blocks. A port
    // whose driver hands every event to OnEvent has none here.
    virtual std::optional<Run::Event> TakeEvent() = 0;
    // Records acknowledged so far in this attempt, from every answered batch.
    virtual std::uint32_t LatestRecords() = 0;
    // Tries made and allowed of the command being sent.
    virtual void Tries(int *sent, int *tries) = 0;
    // The watchdog: ends an attempt silent past its phase's limit, its Ended event then
    // waiting in TakeEvent; true when it did.
    virtual bool Watch(Clock::time_point now) = 0;
    // JMP_TO_APP after a success, while the link still runs; false when it was not sent.
    virtual bool Jump() = 0;
    // What the transport counted in this attempt; read after Close.
    virtual LinkCounters Counters() = 0;
};
