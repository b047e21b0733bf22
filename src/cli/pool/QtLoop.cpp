#include "QtLoop.h"

#include <chrono>

QtLoop::QtLoop(Loop::EventLoop &loop, std::function<void()> after)
    : loop_(loop)
    , after_(std::move(after))
    , notifier_(loop.Descriptor(), QSocketNotifier::Read)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Pass(); });
    QObject::connect(&timer_, &QTimer::timeout, [this] { Pass(); });
}

void QtLoop::Pass()
{
    // Never waits: Qt has already waited for the descriptor or the timer.
    loop_.RunOnce(Loop::EventLoop::Clock::now());
    if (after_)
        after_();
    Reschedule();
}

void QtLoop::Reschedule()
{
    Loop::EventLoop::Clock::time_point due;
    if (!loop_.NextDue(&due)) {
        timer_.stop();
        return;
    }
    if (timer_.isActive() && !(due < armedFor_))
        return;
    armedFor_ = due;
    const auto left = due - Loop::EventLoop::Clock::now();
    // Rounded up, so that the timer is due when the pass comes.
    const auto ms = left <= Loop::EventLoop::Clock::duration::zero()
                        ? 0
                        : std::chrono::ceil<std::chrono::milliseconds>(left).count();
    timer_.start(int(std::min<long long>(ms, 24LL * 3600 * 1000)));
}
