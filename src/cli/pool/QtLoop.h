#pragma once

#include "EventLoop.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>

// The boards' event loop run inside Qt's (the fleet's and the station's timers, signal
// pipe and slot poller live there): a notifier on the loop's epoll descriptor, and one
// single-shot timer at the loop's earliest timer. Each pass is followed by `after` (the
// pool hands over the events the pass kept), then the timer is set again where the
// loop's earliest timer came nearer; one that went further off (a retry moved by an
// answer, on every frame) is found at the timer's pass, which then sets it again: Qt's
// timers are not started per pass. Nothing is allocated per pass. Main thread.
class QtLoop
{
public:
    QtLoop(Loop::EventLoop &loop, std::function<void()> after);
    QtLoop(const QtLoop &) = delete;
    QtLoop &operator=(const QtLoop &) = delete;

    // After the loop's timers may have moved outside a pass (a board started or closed).
    void Reschedule();

private:
    void Pass();

    Loop::EventLoop &loop_;
    std::function<void()> after_;
    QSocketNotifier notifier_;
    QTimer timer_;
    Loop::EventLoop::Clock::time_point armedFor_{}; // the loop's earliest timer when timer_ was set
};
