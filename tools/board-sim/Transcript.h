#pragma once

#include "BoardSimulator.h"

#include <cstdint>
#include <string>

// answer= value of a fate: sent, dropped-request, dropped-answer, duplicated,
// corrupted, silent, rejected, malformed, none.
const char *AnswerFateName(AnswerFate fate);

// One transcript line, without the line break:
// "t=MS cmd=NAME len=BYTES records=N answer=FATE" then the outcome's extra fields.
std::string FormatTranscriptLine(std::int64_t elapsedMs, const Outcome &outcome);
