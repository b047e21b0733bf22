#include "Transcript.h"

const char *AnswerFateName(AnswerFate fate)
{
    switch (fate) {
    case AnswerFate::Sent: return "sent";
    case AnswerFate::DroppedRequest: return "dropped-request";
    case AnswerFate::DroppedAnswer: return "dropped-answer";
    case AnswerFate::Duplicated: return "duplicated";
    case AnswerFate::Corrupted: return "corrupted";
    case AnswerFate::Silent: return "silent";
    case AnswerFate::Rejected: return "rejected";
    case AnswerFate::Malformed: return "malformed";
    case AnswerFate::None: return "none";
    }
    return "none";
}

std::string FormatTranscriptLine(std::int64_t elapsedMs, const Outcome &outcome)
{
    std::string line = "t=" + std::to_string(elapsedMs) + " cmd=" + outcome.command
                       + " len=" + std::to_string(outcome.frameLength) + " records=" + std::to_string(outcome.records)
                       + " answer=" + AnswerFateName(outcome.fate);
    for (const auto &field : outcome.extras)
        line += " " + field.first + "=" + field.second;
    return line;
}
