#pragma once

#include "FaultPlan.h"
#include "FlashImage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct BoardConfig
{
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 0;
    int eraseMs = 300;
    int delayMs = 0;
    FaultRates rates;
    std::uint64_t seed = 1;
    bool silent = false;
    long long silentAfter = -1; // answer only the first N well-formed requests; -1: all
    // After the first N well-formed requests, ignore every request until a READ_BOOT_INFO
    // comes, which is answered as usual: a board that hung once and was restarted; -1: never.
    long long outageAfter = -1;
    bool stranger = false;      // build a second, well-formed answer for a stranger socket
    bool noCrc = false;         // READ_CRC answers carry the command byte only
    bool silentReadCrc = false; // READ_CRC is never answered, as by a bootloader without it
    // Not empty: the datagram sent as each READ_BOOT_INFO answer, in place of its frame.
    std::vector<std::uint8_t> bootInfoAnswer;
    bool appAfterJump = false;  // after JMP_TO_APP the application runs: nothing is answered
    // READ_CRC for any other range than the first one asked: answered in full, never, or
    // with the command byte only (as a bootloader that checks its programmed range only).
    enum class OtherRanges { Answered, Silent, NoCrc } otherCrcRanges = OtherRanges::Answered;
    // The first READ_CRC after programming finds the flash changed, its range's CRC-16
    // kept: the first byte of the range and the last two differ from what was written.
    bool corruptKeepingCrc = false;
    // Every READ_CRC after the first gets the answer the one before it got, its own
    // going to the next: a copy of an answer come in late enough to be taken for the
    // next request's, and every answer one behind from then on.
    bool laggingCrcAnswers = false;
    // Binary records (as PROGRAM_FLASH carries them) the flash holds at the start, as if
    // programmed before (--image); they must split into whole records.
    std::vector<std::uint8_t> initialRecords;
};

// What became of the answer to one datagram (the transcript's answer= field).
enum class AnswerFate {
    Sent,
    DroppedRequest, // --drop-requests: the request had no effect and no answer
    DroppedAnswer,  // --drop-answers: the request took effect, its answer was lost
    Duplicated,
    Corrupted,
    Silent,   // --silent / --silent-after / --silent-read-crc / --outage-after / --app-after-jump: received, no effect,
              // no answer
    Rejected, // well-formed frame whose content the board refuses
    Malformed, // not a well-formed frame
    None,      // JMP_TO_APP and unknown commands, which are never answered
};

struct Outcome
{
    std::string command = "-"; // command name, its number when unknown, "-" when malformed
    std::size_t frameLength = 0;
    std::size_t records = 0; // records in a PROGRAM_FLASH batch that split cleanly
    AnswerFate fate = AnswerFate::None;
    std::vector<std::uint8_t> answer; // frame to send from the board's socket, `copies` times
    int copies = 0;
    int delayMs = 0;                          // wait this long before sending `answer`
    std::vector<std::uint8_t> strangerAnswer; // well-formed frame to send from the stranger at once
    bool junk = false;                        // send an empty and an oversized datagram just before `answer`
    bool strayDle = false;                    // send a datagram ending in an unescaped DLE right before `answer`
    std::vector<std::pair<std::string, std::string>> extras; // more transcript fields
};

// The board's bootloader without sockets: one datagram in, what to send out. It keeps
// its own decoding, image and fault state, so any number of simulators can live in a
// process next to an engine. Not thread-safe: use one simulator from one thread.
class BoardSimulator
{
public:
    explicit BoardSimulator(const BoardConfig &config);

    // Decodes one datagram strictly as one whole frame, applies the request to the
    // image unless a fault or a malformed batch says otherwise, and returns the answer
    // and what happened to it.
    Outcome HandleDatagram(const std::uint8_t *data, std::size_t len);
    // The same into `out`, whose buffers are reused: a server that keeps one Outcome
    // answers without allocating.
    void HandleDatagram(const std::uint8_t *data, std::size_t len, Outcome &out);

    const FlashImage &Image() const { return image_; }
    std::uint64_t RequestCount() const { return requests_; }

private:
    struct Reply
    {
        bool answered = false;
        bool rejected = false;
        int delayMs = 0;
        std::size_t records = 0;
    };

    // Whether the request is one --outage-after ignores; the outage starts after the
    // configured count and ends, once for all, with the next READ_BOOT_INFO.
    bool InOutage(std::uint8_t command);
    // The answer's payload goes to payload_, further transcript fields to `extras`.
    Reply Process(std::size_t requestLen, bool act, bool loseWrite, Outcome &out);
    Reply ProgramFlash(std::size_t requestLen, bool act, bool loseWrite, Outcome &out);
    Reply ReadCrc(std::size_t requestLen, bool act, Outcome &out);
    // Whether a READ_CRC request asks another range than the first one asked (which it
    // notes on first sight).
    bool OtherCrcRange(std::size_t requestLen);

    BoardConfig config_;
    FaultPlan faults_;
    FlashImage image_;
    std::uint64_t requests_ = 0;
    bool programmed_ = false; // a batch was written since the last READ_CRC (--corrupt-keeping-crc)
    bool crcRangeSeen_ = false;
    std::vector<std::uint8_t> laggingCrc_; // --lagging-crc-answers: the answer held back
    std::uint32_t firstCrcStart_ = 0;
    std::uint32_t firstCrcLength_ = 0;
    enum class Outage { Ahead, Now, Over } outage_ = Outage::Ahead;
    bool inApp_ = false;                // jumped, with appAfterJump
    std::vector<std::uint8_t> request_; // the decoded request, as long as the longest datagram seen
    std::vector<std::uint8_t> payload_; // the answer's payload
    std::vector<BinaryRecord> records_; // the batch's records, pointing into request_
    std::string why_;
};

std::string CommandName(std::uint8_t command);
