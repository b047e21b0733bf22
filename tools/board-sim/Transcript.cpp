/*
 * Builds transcript lines as space-separated key=value fields, writing numbers with std::to_chars
 * so no stream or locale is involved. FormatTranscriptLine reuses the appending form and strips
 * its line break.
 */
#include "Transcript.h"

#include <charconv>

namespace {

template <typename Integer>
void AppendNumber(std::string &line, Integer value)
{
    // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, end);
}

void AppendField(std::string &line, std::string_view key, std::string_view value)
{
    line += ' ';
    line += key;
    line += '=';
    line += value;
}

} // namespace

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
    // Reached only for a value outside the listed enumerators.
    return "none";
}

void AppendTranscriptLine(std::string &line, std::int64_t elapsedMs, const Outcome &outcome, std::string_view board)
{
    line += "t=";
    AppendNumber(line, elapsedMs);
    AppendField(line, "cmd", outcome.command);
    line += " len=";
    AppendNumber(line, outcome.frameLength);
    line += " records=";
    AppendNumber(line, outcome.records);
    AppendField(line, "answer", AnswerFateName(outcome.fate));
    if (!board.empty())
        AppendField(line, "board", board);
    // Extras come after the board field, in the order the outcome holds them, so a line reads like
    // "t=12 cmd=X len=8 records=0 answer=sent" followed by any extras.
    for (const auto &field : outcome.extras)
        AppendField(line, field.first, field.second);
    line += '\n';
}

std::string FormatTranscriptLine(std::int64_t elapsedMs, const Outcome &outcome, std::string_view board)
{
    std::string line;
    AppendTranscriptLine(line, elapsedMs, outcome, board);
    // Removes the line break that AppendTranscriptLine always ends with.
    line.pop_back();
    return line;
}
