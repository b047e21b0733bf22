#include "EventLoop.h"
#include "QtLoop.h"
#include "StrictMessages.h"

#include <QtTest>

#include <chrono>
#include <optional>

using Loop::EventLoop;
using Clock = EventLoop::Clock;
using namespace std::chrono_literals;

// The boards' loop run inside Qt's fires each of its timers from Qt's loop once it is
// due: one armed nearer than Qt's timer was set for is not left waiting for that, and one
// moved further off fires at its new time.
class tst_QtLoop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InstallStrictMessageHandler(); }
    void timersFireWhenDue_data();
    void timersFireWhenDue();
};

void tst_QtLoop::timersFireWhenDue_data()
{
    QTest::addColumn<bool>("moveFurther"); // the timer moved off after Qt's timer was set
    QTest::newRow("armed nearer than a far one") << false;
    QTest::newRow("moved further off") << true;
}

void tst_QtLoop::timersFireWhenDue()
{
    QFETCH(bool, moveFurther);
    EventLoop loop;
    int passes = 0;
    QtLoop qtLoop(loop, [&] { ++passes; });
    bool farFired = false;
    std::optional<Clock::time_point> firedAt;
    EventLoop::Timer far([&] { farFired = true; });
    EventLoop::Timer timer([&] { firedAt = Clock::now(); });
    const Clock::time_point start = Clock::now();
    loop.Start(far, start + 120s);
    qtLoop.Reschedule();
    loop.Start(timer, start + 50ms);
    qtLoop.Reschedule();
    Clock::time_point due = start + 50ms;
    if (moveFurther) {
        due = start + 400ms;
        loop.Start(timer, due);
        qtLoop.Reschedule();
    }

    // Windows wide for a loaded machine, far short of the far timer.
    QTRY_VERIFY_WITH_TIMEOUT(firedAt.has_value(), 30000);
    QVERIFY(!(*firedAt < due));
    QVERIFY(!farFired);
    QVERIFY(passes >= 1);
    QCOMPARE(loop.ArmedTimers(), std::size_t(1));
}

QTEST_GUILESS_MAIN(tst_QtLoop)
#include "tst_qtloop.moc"
