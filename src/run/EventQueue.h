#pragma once

#include "RunEvent.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace Run {

// The run's events from the thread that raises them (the worker) to the face's main
// thread. Every call takes only the queue's own short lock: Push never waits for the
// reader.
class EventQueue
{
public:
    void Push(const Event &event);
    // The oldest event, or nothing at once.
    std::optional<Event> Take();
    // The oldest event, waiting up to `timeout` for one.
    std::optional<Event> Wait(std::chrono::milliseconds timeout);
    void Clear();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
};

} // namespace Run
