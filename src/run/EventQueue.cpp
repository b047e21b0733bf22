/*
 * A mutex-guarded queue of run events, oldest first: Push appends and wakes one waiter, Take pops
 * without blocking, Wait blocks up to a timeout, and Clear drops all pending events.
 */
#include "EventQueue.h"

namespace Run {

void EventQueue::Push(const Event &event)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    // Notified after the lock is released, so the woken reader does not block at once on the
    // pusher's mutex.
    ready_.notify_one();
}

std::optional<Event> EventQueue::Take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.empty())
        return std::nullopt;
    Event event = events_.front();
    events_.pop_front();
    return event;
}

std::optional<Event> EventQueue::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and events queued before the wait began; false only
    // when the timeout passes with the queue still empty.
    if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); }))
        return std::nullopt;
    Event event = events_.front();
    events_.pop_front();
    return event;
}

void EventQueue::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

} // namespace Run
