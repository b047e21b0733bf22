#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

namespace Loop {

// One thread's loop over many boards: epoll over non-blocking descriptors, and a heap of
// timers on the steady clock (retries, phase limits, progress ticks). Everything runs on
// the thread that calls RunOnce or RunUntil; nothing here locks, and the loop never
// sleeps other than in epoll_wait, until the next timer or a descriptor is readable.
// After the first passes nothing allocates: timers belong to their users and are
// re-armed in place, the heap and the event array keep their room.
class EventLoop
{
public:
    using Clock = std::chrono::steady_clock;

    // What a descriptor's readiness calls; level-triggered, so a handler that reads only
    // some of what is queued is called again on the next pass.
    class Readable
    {
    public:
        virtual void OnReadable() = 0;

    protected:
        ~Readable() = default;
    };

    // A timer that its user owns and arms again and again; destroying it cancels it.
    class Timer
    {
    public:
        explicit Timer(std::function<void()> fire)
            : Fire(std::move(fire))
        {}
        ~Timer();
        Timer(const Timer &) = delete;
        Timer &operator=(const Timer &) = delete;

        bool Armed() const { return Index != NOT_ARMED; }
        Clock::time_point Due() const { return DueAt; }

    private:
        friend class EventLoop;
        static constexpr std::size_t NOT_ARMED = std::numeric_limits<std::size_t>::max();

        std::function<void()> Fire;
        Clock::time_point DueAt{};
        std::size_t Index = NOT_ARMED;
        EventLoop *Loop = nullptr;
    };

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    // False when the kernel gave no epoll instance (then nothing can be watched).
    bool IsValid() const { return Epoll >= 0; }

    // Watches `fd` for reading; false (errno set) when epoll refuses it.
    bool Add(int fd, Readable *handler);
    // Stops watching `fd`; safe from inside any handler, also for a descriptor whose
    // readiness is still to be handled in this pass (it is then not handled).
    void Remove(int fd, Readable *handler);

    // Arms `timer` for `due`, or moves it there when it is armed already.
    void Start(Timer &timer, Clock::time_point due);
    void Cancel(Timer &timer);

    // One pass: waits for readiness until the first timer is due, but not past `limit`
    // (now or earlier: no wait at all), then calls the handlers of the readable
    // descriptors, then the timers due by then (each at most once in this pass). The
    // number of handlers and timers called.
    int RunOnce(Clock::time_point limit);
    // Passes until `done` is true (checked before each pass) or `deadline` has passed;
    // true when `done` held.
    bool RunUntil(const std::function<bool()> &done, Clock::time_point deadline);

    std::size_t ArmedTimers() const { return Heap.size(); }
    // For a loop that another one drives (Qt's): the epoll descriptor, readable while a
    // watched descriptor is, and when the earliest timer is due (false: none armed).
    int Descriptor() const { return Epoll; }
    bool NextDue(Clock::time_point *due) const
    {
        if (Heap.empty())
            return false;
        *due = Heap.front()->DueAt;
        return true;
    }
    std::size_t Descriptors() const { return Watched; }

private:
    static constexpr int MAX_EVENTS = 64;

    void Place(std::size_t at, Timer *timer);
    void SiftUp(std::size_t at);
    void SiftDown(std::size_t at);
    void Take(Timer &timer);
    int WaitMs(Clock::time_point limit) const;
    int FireDue(Clock::time_point now);

    int Epoll = -1;
    std::size_t Watched = 0;
    std::vector<Timer *> Heap; // earliest due first
    epoll_event Ready[MAX_EVENTS] = {};
    int ReadyCount = 0; // while a pass calls handlers: the events of this pass
    int ReadyAt = 0;    // the one being handled
};

} // namespace Loop
