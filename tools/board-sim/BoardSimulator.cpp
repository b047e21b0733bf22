/*
 * Turns each datagram into an Outcome. HandleDatagram resets the reused Outcome, decodes the frame
 * into request_, draws this request's faults and decides whether the board stays silent. Process
 * then dispatches on the command byte to ProgramFlash and ReadCrc, which fill payload_ and the
 * transcript extras. It runs for every well-formed request, but the image and the jump state
 * change only when `act` is set. The fate and the frame to send are chosen last, from the silence,
 * the draw and the Reply, in a fixed order of precedence.
 */
#include "BoardSimulator.h"

#include "BootLoaderTypes.h"
#include "CommandName.h"
#include "SimCodec.h"

namespace {

// Reads four bytes as a little-endian value: {0x00, 0x10, 0x00, 0x9D} gives 0x9D001000.
std::uint32_t ReadLe32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

} // namespace

// A byte that KnownCommandName has no name for is written as its decimal number, so an unnamed 200
// gives "200".
std::string CommandName(std::uint8_t command)
{
    const char *name = KnownCommandName(command);
    return name ? std::string(name) : std::to_string(command);
}

// The initial records are applied only when the whole of them splits; if the split fails, the
// flash stays erased and `why` is dropped.
BoardSimulator::BoardSimulator(const BoardConfig &config)
    : config_(config)
    , faults_(config.rates, config.seed)
{
    if (config_.initialRecords.empty())
        return;
    std::vector<BinaryRecord> records;
    std::string why;
    if (SplitRecords(config_.initialRecords.data(), config_.initialRecords.size(), records, why))
        image_.Apply(records);
}

Outcome BoardSimulator::HandleDatagram(const std::uint8_t *data, std::size_t len)
{
    Outcome out;
    HandleDatagram(data, len, out);
    return out;
}

void BoardSimulator::HandleDatagram(const std::uint8_t *data, std::size_t len, Outcome &out)
{
    // Every field is reset first, because `out` may come back holding the previous datagram's
    // answer and extras, and its vectors keep their capacity.
    out.command = "-";
    out.frameLength = len;
    out.records = 0;
    out.fate = AnswerFate::None;
    out.answer.clear();
    out.copies = 0;
    out.delayMs = 0;
    out.strangerAnswer.clear();
    out.junk = false;
    out.strayDle = false;
    out.extras.clear();

    // request_ only grows, to the longest datagram seen, so after one long datagram later requests
    // decode without allocating.
    if (request_.size() < len)
        request_.resize(len);
    std::size_t requestLen = 0;
    // A malformed frame is not counted and draws no faults, so malformed datagrams do not shift
    // the fault choices of later requests.
    if (!DecodeFrameInto(data, len, request_.data(), requestLen)) {
        out.fate = AnswerFate::Malformed;
        return;
    }
    ++requests_;
    const FaultDraw draw = faults_.Next();
    if (const char *name = KnownCommandName(request_[0]))
        out.command = name;
    else
        out.command = std::to_string(request_[0]);

    // The || short-circuits, so InOutage and OtherCrcRange, which both change state, run only when
    // no earlier clause has already made the request silent. With silentAfter 2, requests_ is 3 on
    // the third request, which is then silent.
    const bool silent = config_.silent || inApp_
                        || (config_.silentAfter >= 0 && requests_ > static_cast<std::uint64_t>(config_.silentAfter))
                        || (config_.silentReadCrc && request_[0] == READ_CRC) || InOutage(request_[0])
                        || (config_.otherCrcRanges == BoardConfig::OtherRanges::Silent && request_[0] == READ_CRC
                            && OtherCrcRange(requestLen));
    const bool act = !silent && !draw.dropRequest;
    // Cleared here because the handlers append to payload_.
    payload_.clear();
    const Reply reply = Process(requestLen, act, draw.loseWrite, out);
    out.records = reply.records;

    // The stranger's copy is built whenever Process produced a payload, before and whatever the
    // fate chosen below.
    if (reply.answered && config_.stranger) {
        EncodeFrameInto(payload_.data(), payload_.size(), FrameCrc::Correct, out.strangerAnswer);
        out.extras.emplace_back("stranger", "sent");
    }

    // Precedence is silence, a dropped request, a rejected batch, no answer, then a dropped
    // answer; only the last branch fills `answer` for the board's socket.
    if (silent) {
        out.fate = AnswerFate::Silent;
    } else if (draw.dropRequest) {
        out.fate = AnswerFate::DroppedRequest;
    } else if (reply.rejected) {
        out.fate = AnswerFate::Rejected;
    } else if (!reply.answered) {
        out.fate = AnswerFate::None;
    } else if (draw.dropAnswer) {
        out.fate = AnswerFate::DroppedAnswer;
    } else {
        // At most one answer fault per answer, in this order of precedence.
        if (draw.corruptAnswer) {
            out.fate = AnswerFate::Corrupted;
            // A corrupted answer carries the real payload under a wrong CRC and is never
            // duplicated.
            EncodeFrameInto(payload_.data(), payload_.size(), FrameCrc::Wrong, out.answer);
            out.copies = 1;
        } else {
            out.fate = draw.duplicateAnswer ? AnswerFate::Duplicated : AnswerFate::Sent;
            // The configured datagram replaces only a sent or duplicated answer; a corrupted one
            // still encodes the real payload.
            if (request_[0] == READ_BOOT_INFO && !config_.bootInfoAnswer.empty())
                out.answer = config_.bootInfoAnswer;
            else
                EncodeFrameInto(payload_.data(), payload_.size(), FrameCrc::Correct, out.answer);
            out.copies = draw.duplicateAnswer ? 2 : 1;
        }
        // Erase time and the configured delay add up: ERASE_FLASH with eraseMs 300 and delayMs 50
        // waits 350 ms.
        out.delayMs = reply.delayMs + config_.delayMs;
        // Junk and a stray DLE only ever come with an answer that is sent.
        if (draw.junkDatagrams) {
            out.junk = true;
            out.extras.emplace_back("junk", "sent");
        }
        if (draw.strayDle) {
            out.strayDle = true;
            out.extras.emplace_back("stray-dle", "sent");
        }
    }
}

// With outageAfter 5, requests 1 to 5 pass. From the sixth on, every command but READ_BOOT_INFO is
// ignored, and the first READ_BOOT_INFO is answered and ends the outage for good.
bool BoardSimulator::InOutage(std::uint8_t command)
{
    if (config_.outageAfter < 0 || outage_ == Outage::Over)
        return false;
    if (outage_ == Outage::Ahead && requests_ > static_cast<std::uint64_t>(config_.outageAfter))
        outage_ = Outage::Now;
    if (outage_ != Outage::Now)
        return false;
    if (command != READ_BOOT_INFO)
        return true;
    outage_ = Outage::Over;
    return false;
}

BoardSimulator::Reply BoardSimulator::Process(std::size_t requestLen, bool act, bool loseWrite, Outcome &out)
{
    Reply reply;
    switch (request_[0]) {
    case READ_BOOT_INFO:
        // Bytes 1 and 2 are not interpreted by the host.
        reply.answered = true;
        payload_.assign({READ_BOOT_INFO, 0x00, 0x00, config_.versionMajor, config_.versionMinor});
        break;
    case ERASE_FLASH:
        // The answer is built even when not acting; HandleDatagram decides whether it leaves.
        if (act)
            image_.Erase();
        reply.answered = true;
        payload_.push_back(ERASE_FLASH);
        reply.delayMs = config_.eraseMs;
        break;
    case PROGRAM_FLASH: reply = ProgramFlash(requestLen, act, loseWrite, out); break;
    case READ_CRC: reply = ReadCrc(requestLen, act, out); break;
    case JMP_TO_APP: // leaves the bootloader, with no answer
        inApp_ = act && config_.appAfterJump;
        break;
    default: // unknown commands are ignored
        break;
    }
    return reply;
}

BoardSimulator::Reply BoardSimulator::ProgramFlash(std::size_t requestLen, bool act, bool loseWrite, Outcome &out)
{
    Reply reply;
    // The records start after the command byte. A batch that fails to split is rejected whole,
    // with nothing applied, and its one-word reason goes to the transcript.
    if (!SplitRecords(request_.data() + 1, requestLen - 1, records_, why_)) {
        reply.rejected = true;
        out.extras.emplace_back("why", why_);
        return reply;
    }
    reply.records = records_.size();
    reply.answered = true;
    payload_.push_back(PROGRAM_FLASH);
    const char *write = "none";
    // Like a plain bootloader, a retransmitted batch is applied again, base records and
    // all: the host has to keep its batches safe to repeat.
    if (act) {
        // A lost write still gets its normal answer, so the host cannot tell from the answer
        // alone.
        if (loseWrite) {
            write = "lost";
        } else {
            const std::size_t before = image_.Overwrites();
            image_.Apply(records_);
            // Arms corruptKeepingCrc for the next acted READ_CRC.
            programmed_ = true;
            write = "done";
            // Reported only when this batch added overwrites.
            if (image_.Overwrites() != before)
                out.extras.emplace_back("overwrites", std::to_string(image_.Overwrites() - before));
        }
    }
    out.extras.emplace_back("write", write);
    return reply;
}

bool BoardSimulator::OtherCrcRange(std::size_t requestLen)
{
    // A request too short to hold start and length counts as the first range and is not noted.
    if (requestLen < 11)
        return false;
    const std::uint32_t start = ReadLe32(&request_[1]);
    const std::uint32_t len = ReadLe32(&request_[5]);
    if (!crcRangeSeen_) {
        crcRangeSeen_ = true;
        firstCrcStart_ = start;
        firstCrcLength_ = len;
    }
    return start != firstCrcStart_ || len != firstCrcLength_;
}

BoardSimulator::Reply BoardSimulator::ReadCrc(std::size_t requestLen, bool act, Outcome &out)
{
    Reply reply;
    if (requestLen < 11) {
        reply.rejected = true;
        out.extras.emplace_back("why", "short-request");
        return reply;
    }
    // Request layout: command, 4-byte start, 4-byte length, then the host's expected CRC, all
    // little-endian.
    const std::uint32_t start = ReadLe32(&request_[1]);
    const std::uint32_t len = ReadLe32(&request_[5]);
    const std::uint16_t expected = static_cast<std::uint16_t>(request_[9] | (request_[10] << 8));
    // The change is made before the CRC is computed, so the answer carries the unchanged CRC over
    // bytes that no longer match what was written.
    if (act && programmed_ && config_.corruptKeepingCrc && image_.ChangeKeepingCrc(start, len))
        out.extras.emplace_back("corrupted", "crc-kept");
    // Any acted READ_CRC clears the flag, so only the first one after programming can corrupt.
    if (act)
        programmed_ = false;
    const bool bare = config_.otherCrcRanges == BoardConfig::OtherRanges::NoCrc && OtherCrcRange(requestLen);
    std::uint16_t crc = 0;
    const bool inside = image_.RangeCrc(start, len, crc);
    reply.answered = true;
    payload_.push_back(READ_CRC);
    // A range outside the image, noCrc, or another range under NoCrc all answer with the command
    // byte only.
    if (inside && !config_.noCrc && !bare) {
        payload_.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        payload_.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    // The match is judged against the host's expected CRC even when the CRC is left out of the
    // answer.
    out.extras.emplace_back("crc", !inside ? "out-of-range" : crc == expected ? "match" : "mismatch");
    // The first is answered twice: now, and in place of the next one's answer.
    if (config_.laggingCrcAnswers && act) {
        if (laggingCrc_.empty())
            laggingCrc_ = payload_;
        else
            payload_.swap(laggingCrc_);
    }
    return reply;
}
