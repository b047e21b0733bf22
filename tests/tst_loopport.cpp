// One board's port on the shared event loop (LoopPort) alone, against the simulator over
// real UDP: the events of a pass kept and handed over after the link's call, once per
// batch; the port closed from an event it handed over, and used again; and no allocation
// per frame once warm.
#include "Allocations.h"
#include "EventLoop.h"
#include "Firmware.h"
#include "FirmwareFrames.h"
#include "Hex.h"
#include "LoopPort.h"
#include "SimProcess.h"
#include "TestNet.h"
#include "Verification.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = Loop::EventLoop::Clock;

// This test's own third octet in the run's loopback block.
constexpr int SUBNET = 177;

// A run driven as the pool drives its ports: the pending hook notes that events wait,
// and after the loop's pass they are taken, each through `each` (which may close the
// port). The kinds are kept in room reserved beforehand, so that the driver allocates
// nothing itself while it runs.
struct Driver
{
    explicit Driver(LoopPort &port)
        : Port(port)
    {
        Kinds.reserve(4096);
        Records.reserve(4096);
        Port.OnPending([this](LoopPort &) {
            ++Hooks;
            // A second hook before the first batch was taken: one batch told twice.
            if (Waiting)
                ++Doubled;
            Waiting = true;
        });
    }

    // Passes until the run has ended (or `stop` said so) or 60 s have gone by; false on
    // the deadline.
    template <class Each>
    bool Run(Loop::EventLoop &loop, Each each)
    {
        return loop.RunUntil(
            [&] {
                if (Waiting) {
                    Waiting = false;
                    ++Batches;
                    while (const std::optional<Run::Event> event = Port.TakeEvent()) {
                        Kinds.push_back(event->kind());
                        if (event->kind() == Run::Event::Programmed)
                            Records.push_back(event->As<Run::Step::Programmed>().records);
                        if (event->kind() == Run::Event::Ended)
                            End = event->As<Run::Step::Ended>().outcome;
                        if (!each(*event))
                            return true;
                    }
                }
                return End.has_value();
            },
            Clock::now() + std::chrono::seconds(60));
    }

    LoopPort &Port;
    std::vector<Run::Event::Kind> Kinds;
    std::vector<std::uint32_t> Records;
    std::optional<Outcome> End;
    bool Waiting = false;
    int Hooks = 0;
    int Batches = 0;
    int Doubled = 0;
};

Run::Timings Quick()
{
    Run::Timings t;
    t.connect = {5, 500};
    t.erase = {3, 2000};
    t.program = {5, 500};
    t.crc = {3, 2000};
    return t;
}

} // namespace

class tst_LoopPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void eventsHandedOverOncePerBatch();
    void closedFromAHandedOverEvent_data();
    void closedFromAHandedOverEvent();
    void noAllocationPerFrameOnceWarm();

private:
    bool startSim(SimProcess &sim);
    // Opens `port` to the simulator and starts a verified upgrade on it.
    bool startRun(LoopPort &port, const SimProcess &sim);

    QTemporaryDir dir_;
    CHexManager hex_;
    std::shared_ptr<const Loop::FirmwareFrames> frames_;
    CrcPlan plan_;
};

void tst_LoopPort::initTestCase()
{
    QVERIFY(dir_.isValid());
    QString path;
    QString error;
    // 16 KiB in 16-byte records: a hundred frames or so.
    QVERIFY2(MakeFirmware(dir_.path(), "port.hex", FirmwareBytes(16 * 1024, 31), 0x1D000000, HexProducer::Objcopy,
                          &path, &error),
             qPrintable(error));
    QVERIFY2(hex_.LoadHexFile(path.toLocal8Bit().constData()), hex_.LastError().c_str());
    std::string why;
    frames_ = Loop::FirmwareFrames::Build(hex_, &why);
    QVERIFY2(frames_, why.c_str());
    QVERIFY(frames_->Count() > 60);
    plan_ = FileCrcPlan(hex_, DEFAULT_CRC_SLICES);
}

bool tst_LoopPort::startSim(SimProcess &sim)
{
    if (sim.start())
        return true;
    qWarning("%s", qPrintable(sim.errorString()));
    return false;
}

bool tst_LoopPort::startRun(LoopPort &port, const SimProcess &sim)
{
    if (!port.Open(sim.address().toStdString(), sim.port())) {
        qWarning("%s", port.OpenError().c_str());
        return false;
    }
    port.Arm(Quick(), Run::Chain::UpgradeVerified, plan_);
    return port.Connect();
}

void tst_LoopPort::eventsHandedOverOncePerBatch()
{
    SimProcess sim({"--ip", TestAddress(1, SUBNET), "--erase-ms", "0"});
    QVERIFY(startSim(sim));
    Loop::EventLoop loop;
    LoopPort port(loop, frames_);
    Driver driver(port);
    QVERIFY(startRun(port, sim));
    QVERIFY(driver.Run(loop, [](const Run::Event &) { return true; }));
    port.Close();

    QCOMPARE(driver.End, std::optional<Outcome>(Outcome::Verified));
    // Each batch woke its owner once, and was taken whole after the link's call.
    QCOMPARE(driver.Doubled, 0);
    QCOMPARE(driver.Hooks, driver.Batches);
    QVERIFY(driver.Batches >= int(frames_->Count()));
    // The whole run, in order: nothing lost between the passes.
    QVERIFY(driver.Kinds.size() > 4);
    QCOMPARE(driver.Kinds.front(), Run::Event::Connected);
    QCOMPARE(driver.Kinds[1], Run::Event::Erased);
    QCOMPARE(driver.Kinds.back(), Run::Event::Ended);
    const auto completed = std::find(driver.Kinds.begin(), driver.Kinds.end(), Run::Event::Completed);
    QVERIFY(completed != driver.Kinds.end());
    QCOMPARE(*(completed + 1), Run::Event::Verifying);
    QVERIFY(std::is_sorted(driver.Records.begin(), driver.Records.end()));
    QVERIFY(!driver.Records.empty());
    QCOMPARE(driver.Records.back(), frames_->TotalRecords());
    QCOMPARE(port.TakeEvent().has_value(), false);
}

void tst_LoopPort::closedFromAHandedOverEvent_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("on Connected") << int(Run::Event::Connected);
    QTest::newRow("on Erased: the first frame armed in the same call") << int(Run::Event::Erased);
    QTest::newRow("on a Programmed") << int(Run::Event::Programmed);
    QTest::newRow("on Completed: Verifying kept behind it") << int(Run::Event::Completed);
}

void tst_LoopPort::closedFromAHandedOverEvent()
{
    QFETCH(int, kind);
    SimProcess sim({"--ip", TestAddress(2, SUBNET), "--erase-ms", "0"});
    QVERIFY(startSim(sim));
    Loop::EventLoop loop;
    LoopPort port(loop, frames_);
    Driver driver(port);
    QVERIFY(startRun(port, sim));
    bool closed = false;
    QVERIFY(driver.Run(loop, [&](const Run::Event &event) {
        if (event.kind() != kind)
            return true;
        port.Finish();
        port.Close();
        closed = true;
        return false;
    }));
    QVERIFY(closed);
    // What the closing event's pass had kept behind it may still be taken; nothing after.
    while (port.TakeEvent()) {
    }
    QCOMPARE(loop.ArmedTimers(), std::size_t(0));
    const int hooks = driver.Hooks;
    loop.RunUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(300));
    QCOMPARE(driver.Hooks, hooks);
    QCOMPARE(port.TakeEvent().has_value(), false);

    // The port serves the next attempt from the start.
    driver.Waiting = false;
    driver.Kinds.clear();
    driver.Records.clear();
    driver.End.reset();
    QVERIFY(startRun(port, sim));
    QVERIFY(driver.Run(loop, [](const Run::Event &) { return true; }));
    port.Close();
    QCOMPARE(driver.End, std::optional<Outcome>(Outcome::Verified));
    QCOMPARE(driver.Kinds.front(), Run::Event::Connected);
    QCOMPARE(driver.Records.back(), frames_->TotalRecords());
}

void tst_LoopPort::noAllocationPerFrameOnceWarm()
{
    SimProcess sim({"--ip", TestAddress(3, SUBNET), "--erase-ms", "0"});
    QVERIFY(startSim(sim));
    Loop::EventLoop loop;
    LoopPort port(loop, frames_);
    Driver driver(port);
    QVERIFY(startRun(port, sim));
    // From the tenth acknowledged frame (warm) to the last.
    long atWarm = 0;
    long atLast = 0;
    std::size_t warmFrames = 0;
    QVERIFY(driver.Run(loop, [&](const Run::Event &event) {
        if (event.kind() == Run::Event::Programmed && driver.Records.size() == 10)
            atWarm = Allocations();
        if (event.kind() == Run::Event::Completed) {
            atLast = Allocations();
            warmFrames = driver.Records.size() - 10;
        }
        return true;
    }));
    port.Close();
    QCOMPARE(driver.End, std::optional<Outcome>(Outcome::Verified));
    QVERIFY(atWarm > 0 && atLast >= atWarm);
    QVERIFY(warmFrames > 40);
    // A few for a growth that happens once may pass; one a frame may not.
    QVERIFY2(atLast - atWarm <= 4, qPrintable(QString("%1 allocations over %2 frames").arg(atLast - atWarm).arg(warmFrames)));
}

QTEST_GUILESS_MAIN(tst_LoopPort)
#include "tst_loopport.moc"
