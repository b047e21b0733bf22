#include "BoardSimulator.h"

#include "BootLoaderTypes.h"
#include "FrameCodec.h"

namespace {

std::uint32_t ReadLe32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

} // namespace

std::string CommandName(std::uint8_t command)
{
    switch (command) {
    case READ_BOOT_INFO: return "READ_BOOT_INFO";
    case ERASE_FLASH: return "ERASE_FLASH";
    case PROGRAM_FLASH: return "PROGRAM_FLASH";
    case READ_CRC: return "READ_CRC";
    case JMP_TO_APP: return "JMP_TO_APP";
    default: return std::to_string(command);
    }
}

BoardSimulator::BoardSimulator(const BoardConfig &config)
    : config_(config)
    , faults_(config.rates, config.seed)
{}

Outcome BoardSimulator::HandleDatagram(const std::uint8_t *data, std::size_t len)
{
    Outcome out;
    out.frameLength = len;
    std::vector<std::uint8_t> request;
    if (!DecodeFrame(data, len, request)) {
        out.fate = AnswerFate::Malformed;
        return out;
    }
    ++requests_;
    const FaultDraw draw = faults_.Next();
    out.command = CommandName(request[0]);

    const bool silent = config_.silent
                        || (config_.silentAfter >= 0 && requests_ > static_cast<std::uint64_t>(config_.silentAfter))
                        || (config_.silentReadCrc && request[0] == READ_CRC);
    const bool act = !silent && !draw.dropRequest;
    Reply reply = Process(request, act, draw.loseWrite);
    out.records = reply.records;
    out.extras = std::move(reply.extras);

    if (reply.answered && config_.stranger) {
        out.strangerAnswer = EncodeFrame(reply.payload);
        out.extras.emplace_back("stranger", "sent");
    }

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
            out.answer = EncodeFrame(reply.payload, FrameCrc::Wrong);
            out.copies = 1;
        } else {
            out.fate = draw.duplicateAnswer ? AnswerFate::Duplicated : AnswerFate::Sent;
            out.answer = EncodeFrame(reply.payload);
            out.copies = draw.duplicateAnswer ? 2 : 1;
        }
        out.delayMs = reply.delayMs + config_.delayMs;
        if (draw.junkDatagrams) {
            out.junk = true;
            out.extras.emplace_back("junk", "sent");
        }
        if (draw.strayDle) {
            out.strayDle = true;
            out.extras.emplace_back("stray-dle", "sent");
        }
    }
    return out;
}

BoardSimulator::Reply BoardSimulator::Process(const std::vector<std::uint8_t> &request, bool act, bool loseWrite)
{
    Reply reply;
    switch (request[0]) {
    case READ_BOOT_INFO:
        // Bytes 1 and 2 are not interpreted by the host.
        reply.answered = true;
        reply.payload = {READ_BOOT_INFO, 0x00, 0x00, config_.versionMajor, config_.versionMinor};
        break;
    case ERASE_FLASH:
        if (act)
            image_.Erase();
        reply.answered = true;
        reply.payload = {ERASE_FLASH};
        reply.delayMs = config_.eraseMs;
        break;
    case PROGRAM_FLASH: reply = ProgramFlash(request, act, loseWrite); break;
    case READ_CRC: reply = ReadCrc(request); break;
    default: // JMP_TO_APP leaves the bootloader; unknown commands are ignored
        break;
    }
    return reply;
}

BoardSimulator::Reply BoardSimulator::ProgramFlash(const std::vector<std::uint8_t> &request, bool act, bool loseWrite)
{
    Reply reply;
    std::vector<BinaryRecord> records;
    std::string why;
    if (!SplitRecords(request.data() + 1, request.size() - 1, records, why)) {
        reply.rejected = true;
        reply.extras.emplace_back("why", why);
        return reply;
    }
    reply.records = records.size();
    reply.answered = true;
    reply.payload = {PROGRAM_FLASH};
    std::string write = "none";
    // Like a plain bootloader, a retransmitted batch is applied again, base records and
    // all: the host has to keep its batches safe to repeat.
    if (act) {
        if (loseWrite) {
            write = "lost";
        } else {
            const std::size_t before = image_.Overwrites();
            image_.Apply(records);
            write = "done";
            if (image_.Overwrites() != before)
                reply.extras.emplace_back("overwrites", std::to_string(image_.Overwrites() - before));
        }
    }
    reply.extras.emplace_back("write", write);
    return reply;
}

BoardSimulator::Reply BoardSimulator::ReadCrc(const std::vector<std::uint8_t> &request)
{
    Reply reply;
    if (request.size() < 11) {
        reply.rejected = true;
        reply.extras.emplace_back("why", "short-request");
        return reply;
    }
    const std::uint32_t start = ReadLe32(&request[1]);
    const std::uint32_t len = ReadLe32(&request[5]);
    const std::uint16_t expected = static_cast<std::uint16_t>(request[9] | (request[10] << 8));
    std::uint16_t crc = 0;
    const bool inside = image_.RangeCrc(start, len, crc);
    reply.answered = true;
    reply.payload = {READ_CRC};
    if (inside && !config_.noCrc) {
        reply.payload.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        reply.payload.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    reply.extras.emplace_back("crc", !inside ? "out-of-range" : crc == expected ? "match" : "mismatch");
    return reply;
}
