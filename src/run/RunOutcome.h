#pragma once

#include "ExitStatus.h"
#include "Verification.h"

#include <cstdint>
#include <optional>
#include <string>

// How a run of ostrelin-cli ended. Every failure has one row in RunOutcome.cpp: its
// exit status, the window's line for it and the words of its reason.
enum class Outcome {
    Upgraded,  // every batch acknowledged, not verified (--no-verify)
    Verified,  // and the board's CRC of the range is the file's
    Unchanged, // --skip-current: the board held the file already; nothing erased or programmed
    Checked,   // --check found the file good
    UsageError,
    FileRefused,
    NoSocket,
    NoBootInfo, // READ_BOOT_INFO unanswered
    EraseUnanswered,
    ProgramUnanswered,
    CrcUnanswered, // READ_CRC unanswered
    CrcNotBuilt,
    CrcDiffers,
    CrcNotReported, // the READ_CRC answer carried no CRC: nothing is proven
    JumpNotSent,
    Interrupted,     // SIGINT, SIGTERM or SIGHUP: the worker was stopped mid-run
    Matches,         // --compare: the board's CRC of the range is the file's
    Differs,         // --compare: the board holds something else
    NothingCompared, // --compare: the READ_CRC answer carried no CRC
    // --report or --junit cannot be opened: nothing was sent
    RecordsUnwritable,
};

// The end of a run with what its reporters present: the reason's words come from the
// outcome's row, filled in from these fields.
struct RunResult
{
    Outcome outcome = Outcome::Upgraded;
    std::string where;         // "ADDRESS:PORT" of the board
    std::string tries;         // the unanswered command's, e.g. "3 tries, 500 ms apart"
    std::string detail;        // the usage or file error, or the verification's words
    int stuckSeconds = 0;      // > 0: ended by the watchdog after this much silence
    int signal = 0;            // Interrupted: the signal that stopped the run
    unsigned foreign = 0;      // datagrams from other addresses during the run
    std::string firstForeign;  // the first one's sender, "ADDRESS:PORT"
    std::uint32_t records = 0; // records acknowledged when the run ended
    std::uint32_t totalRecords = 0;
    std::uint64_t totalBytes = 0;
    std::optional<Verification> verification; // the READ_CRC answer's verdict, if one came
    unsigned oversize = 0;                    // datagrams from the board too long to be answers
    unsigned shortBootInfo = 0;               // READ_BOOT_INFO answers without the version
    std::string sendError;                    // why the last request could not be sent, or empty
    bool jumped = false;                      // JMP_TO_APP left after the upgrade
    double seconds = 0;                       // from the first READ_BOOT_INFO to the end
    std::string mac;                          // the board's, where the host's neighbour table has it
    // The file as loaded and sent, for the records: its size, its range's CRC and (with
    // --report or --junit) the SHA-256 of its bytes.
    std::uint64_t fileBytes = 0;
    std::uint16_t fileCrc = 0;
    std::string fileSha256;
    std::string fileFormat = "hex"; // as given: hex, elf, srec, bin
    int attempts = 0; // runs from READ_BOOT_INFO made for the board (--attempts); 0: none started
    std::optional<std::uint64_t> serial; // --serial-at: the serial in the board's own image
};

bool Succeeded(const RunResult &result);
ExitStatus StatusOf(const RunResult &result);
// The window's console line for this failure ("Unable to connect to the board"), or null.
const char *WindowLineOf(const RunResult &result);
// Whether the window counts a run that ended so as upgraded: every success, and the
// failures whose row says so. The window keeps the fixed tries and has no --no-verify,
// so a board that answers READ_CRC without a CRC is upgraded there, saying so.
bool UpgradedInWindow(Outcome outcome);
// Whether a run that ended so is worth running again from READ_BOOT_INFO (--attempts):
// the board's silence or a verification that failed, never what another run cannot
// change (the command line, the file, the host's socket or records, a stop signal).
bool Retried(Outcome outcome);
// Why the run failed, for "ostrelin-cli: error: ..." and JSON; empty on success.
std::string ReasonOf(const RunResult &result);
