#pragma once

#include "BoardSimulator.h"

#include <cstdint>
#include <string>
#include <string_view>

// answer= value of a fate: sent, dropped-request, dropped-answer, duplicated,
// corrupted, silent, rejected, malformed, none.
const char *AnswerFateName(AnswerFate fate);

// One transcript line, without the line break:
// "t=MS cmd=NAME len=BYTES records=N answer=FATE", then "board=ADDRESS" when `board` is
// not empty (a simulator serving several boards), then the outcome's extra fields.
std::string FormatTranscriptLine(std::int64_t elapsedMs, const Outcome &outcome, std::string_view board = {});

// The same line with its line break, appended to `line`: a caller that keeps the string
// writes its transcript without allocating.
void AppendTranscriptLine(std::string &line, std::int64_t elapsedMs, const Outcome &outcome,
                          std::string_view board = {});
