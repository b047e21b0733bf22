/*
 * Runs epoll readiness and a binary min-heap of timer pointers on one thread. Each armed Timer
 * stores its own heap index, so Cancel and re-arming find it without a search. A pass of RunOnce
 * waits in epoll_wait until the earliest timer or `limit`, calls the ready handlers, and then
 * fires the timers that are due. Remove clears the pointers of readiness events not yet handled in
 * the current pass, so a handler may stop watching a descriptor or destroy itself.
 */
#include "EventLoop.h"

#include <unistd.h>

#include <cerrno>

namespace Loop {

EventLoop::Timer::~Timer()
{
    // The loop's destructor nulls Loop, so a timer that outlives its loop skips this step.
    if (Loop && Armed())
        Loop->Cancel(*this);
}

EventLoop::EventLoop()
    : Epoll(epoll_create1(EPOLL_CLOEXEC))
{
    Heap.reserve(64);
}

EventLoop::~EventLoop()
{
    // Timers outlive their loop without touching it.
    for (Timer *t : Heap) {
        t->Index = Timer::NOT_ARMED;
        t->Loop = nullptr;
    }
    if (Epoll >= 0)
        ::close(Epoll);
}

bool EventLoop::Add(int fd, Readable *handler)
{
    if (Epoll < 0 || fd < 0 || !handler) {
        errno = EBADF;
        return false;
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = handler;
    if (epoll_ctl(Epoll, EPOLL_CTL_ADD, fd, &e) != 0)
        return false;
    ++Watched;
    return true;
}

void EventLoop::Remove(int fd, Readable *handler)
{
    if (Epoll < 0 || fd < 0)
        return;
    // Watched drops only when epoll actually removed the descriptor.
    if (epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr) == 0 && Watched > 0)
        --Watched;
    // Its readiness may be among this pass's events, after the one being handled.
    for (int i = ReadyAt + 1; i < ReadyCount; ++i) {
        if (Ready[i].data.ptr == handler)
            Ready[i].data.ptr = nullptr;
    }
}

void EventLoop::Place(std::size_t at, Timer *timer)
{
    Heap[at] = timer;
    timer->Index = at;
}

void EventLoop::SiftUp(std::size_t at)
{
    // The moving timer is held aside while each later parent shifts down into the hole, and it is
    // placed once at the end.
    Timer *t = Heap[at];
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        // Strict less-than: a timer due at the same instant as its parent stays below it.
        if (!(t->DueAt < Heap[parent]->DueAt))
            break;
        Place(at, Heap[parent]);
        at = parent;
    }
    Place(at, t);
}

void EventLoop::SiftDown(std::size_t at)
{
    Timer *t = Heap[at];
    const std::size_t n = Heap.size();
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= n)
            break;
        if (child + 1 < n && Heap[child + 1]->DueAt < Heap[child]->DueAt)
            ++child;
        if (!(Heap[child]->DueAt < t->DueAt))
            break;
        Place(at, Heap[child]);
        at = child;
    }
    Place(at, t);
}

// The last timer fills the removed slot. Because it may be earlier or later than its new
// neighbours, it is sifted both ways. Only one of the two sifts moves it.
void EventLoop::Take(Timer &timer)
{
    const std::size_t at = timer.Index;
    Timer *last = Heap.back();
    Heap.pop_back();
    timer.Index = Timer::NOT_ARMED;
    if (last == &timer)
        return;
    Place(at, last);
    SiftDown(at);
    SiftUp(last->Index);
}

void EventLoop::Start(Timer &timer, Clock::time_point due)
{
    // A timer already on this loop is re-keyed in place: an earlier due time moves it toward the
    // root, and a later one moves it toward the leaves.
    if (timer.Armed() && timer.Loop == this) {
        const bool earlier = due < timer.DueAt;
        timer.DueAt = due;
        if (earlier)
            SiftUp(timer.Index);
        else
            SiftDown(timer.Index);
        return;
    }
    // A timer that is armed on another loop is taken off that loop's heap first.
    if (timer.Armed() && timer.Loop)
        timer.Loop->Cancel(timer);
    timer.DueAt = due;
    timer.Loop = this;
    Heap.push_back(&timer);
    SiftUp(Heap.size() - 1);
}

void EventLoop::Cancel(Timer &timer)
{
    if (timer.Armed() && timer.Loop == this)
        Take(timer);
}

int EventLoop::WaitMs(Clock::time_point limit) const
{
    // The wait ends at whichever comes first, the earliest timer or `limit`.
    const Clock::time_point until = Heap.empty() || limit < Heap.front()->DueAt ? limit : Heap.front()->DueAt;
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so that a timer is never found not yet due after the wait.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Capped at one day, because epoll_wait takes an int. For example, 1.2 ms left waits 2 ms,
    // never 1 ms.
    return ms > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(ms);
}

int EventLoop::FireDue(Clock::time_point now)
{
    // Only the timers armed when the pass began: one that re-arms itself for now waits
    // for the next pass instead of holding this one.
    std::size_t left = Heap.size();
    int fired = 0;
    while (left-- > 0 && !Heap.empty() && !(now < Heap.front()->DueAt)) {
        Timer &t = *Heap.front();
        // The timer leaves the heap before its callback runs, so the callback may Start it again.
        Take(t);
        ++fired;
        t.Fire();
    }
    return fired;
}

int EventLoop::RunOnce(Clock::time_point limit)
{
    int handled = 0;
    if (Epoll >= 0) {
        const int n = epoll_wait(Epoll, Ready, MAX_EVENTS, WaitMs(limit));
        // A failed wait, such as one interrupted by a signal, counts as no events, and the timers
        // are still checked.
        ReadyCount = n > 0 ? n : 0;
        for (ReadyAt = 0; ReadyAt < ReadyCount; ++ReadyAt) {
            auto *handler = static_cast<Readable *>(Ready[ReadyAt].data.ptr);
            if (!handler)
                continue;
            ++handled;
            handler->OnReadable();
        }
        ReadyCount = 0;
        ReadyAt = 0;
    }
    // The clock is read again after the handlers, so the time they took counts toward the timers'
    // due times.
    return handled + FireDue(Clock::now());
}

bool EventLoop::RunUntil(const std::function<bool()> &done, Clock::time_point deadline)
{
    while (!done()) {
        // The deadline is checked only after `done`, so a condition that holds at the deadline
        // still returns true.
        if (!(Clock::now() < deadline))
            return false;
        RunOnce(deadline);
    }
    return true;
}

} // namespace Loop
