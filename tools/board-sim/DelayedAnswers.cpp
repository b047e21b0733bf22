/*
 * Sends answers in due-time order, erasing each after its board sends it, until one is not yet
 * due.
 */
#include "DelayedAnswers.h"

#include "SimBoard.h"

void DelayedAnswers::SendDue(std::int64_t nowNs)
{
    while (!answers_.empty() && answers_.begin()->first <= nowNs) {
        const auto first = answers_.begin();
        first->second.board->SendLate(first->second);
        answers_.erase(first);
    }
}
