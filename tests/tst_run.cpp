// The shared upgrade run, under both faces: its chains against the board simulator,
// its phase guards against answers that come twice or late, its watchdog, its progress
// events, and the window's console lines written on the window's thread only.

#include "CommandName.h"
#include "Engine.h"
#include "Firmware.h"
#include "Jump.h"
#include "Progress.h"
#include "Run.h"
#include "RunCallbacks.h"
#include "RunStory.h"
#include "SimProcess.h"
#include "StrictMessages.h"
#include "TestNet.h"
#include "UpgradeRun.h"
#include "Watchdog.h"
#include "ostrelin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <set>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(Run::Chain)

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the listener was told, by kind; it may only touch atomics.
std::array<std::atomic<int>, Run::Event::Ended + 1> told;
std::atomic<bool> toldOffMainThread{false};
std::thread::id mainThread;

void CountEvent(const Run::Event &event)
{
    ++told[event.kind()];
    if (event.kind() == Run::Event::Ended && std::this_thread::get_id() != mainThread)
        toldOffMainThread = true;
}

// The events' kinds in order, e.g. "Connected Erased Programmed Ended:Verified";
// `programmed` false leaves the Programmed events out.
QString Story(const std::vector<Run::Event> &events, bool programmed = true)
{
    QStringList words;
    for (const Run::Event &e : events) {
        if (e.kind() == Run::Event::Programmed && !programmed)
            continue;
        words << StoryWord(e);
    }
    return words.join(' ');
}

std::vector<Run::Event> TakeAll()
{
    std::vector<Run::Event> events;
    while (const std::optional<Run::Event> e = Run::TakeEvent())
        events.push_back(*e);
    return events;
}

// Takes the run's events into `events` until one of `kind`; false when `timeout` passes
// without an event first.
bool TakeUntil(Run::Event::Kind kind, std::vector<Run::Event> &events, std::chrono::milliseconds timeout)
{
    while (events.empty() || events.back().kind() != kind) {
        const std::optional<Run::Event> e = Run::WaitEvent(timeout);
        if (!e)
            return false;
        events.push_back(*e);
    }
    return true;
}

const char *CommandName(int command)
{
    const char *name = KnownCommandName(command);
    return name ? name : "none";
}

// The commands of a transcript, each run of one command once: "READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH".
QString Commands(const QList<TranscriptEntry> &transcript)
{
    QStringList out;
    for (const TranscriptEntry &e : transcript) {
        if (out.isEmpty() || out.last() != e.command)
            out << e.command;
    }
    return out.join(' ');
}

int CountCommand(const QList<TranscriptEntry> &transcript, const QString &command)
{
    int n = 0;
    for (const TranscriptEntry &e : transcript)
        n += e.command == command ? 1 : 0;
    return n;
}

// Collects what is written to it with the threads that wrote it.
class ThreadedStringBuf : public std::streambuf
{
public:
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    std::set<std::thread::id> writers() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writers_;
    }

protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            const char c = traits_type::to_char_type(ch);
            xsputn(&c, 1);
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writers_.insert(std::this_thread::get_id());
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::set<std::thread::id> writers_;
};

// std::cout goes into the buffer for the scope's duration.
class CapturedStdout
{
public:
    CapturedStdout()
        : previous_(std::cout.rdbuf(&buffer_))
    {}
    ~CapturedStdout() { std::cout.rdbuf(previous_); }
    CapturedStdout(const CapturedStdout &) = delete;
    CapturedStdout &operator=(const CapturedStdout &) = delete;
    const ThreadedStringBuf &buffer() const { return buffer_; }

private:
    ThreadedStringBuf buffer_;
    std::streambuf *previous_;
};

// ERASE_FLASH has no tries left: answered (its retries stopped), or all three sent.
bool EraseTriesOver()
{
    int sent = 0;
    int tries = 0;
    bl.GetProgress(&sent, &tries);
    return tries == 3 && sent == tries;
}

// A READ_CRC answer carrying `crc`, as the engine holds it while ON_READ_CRC runs.
void PutCrcAnswer(USHORT crc)
{
    bl.RxData[0] = static_cast<char>(READ_CRC);
    bl.RxData[1] = static_cast<char>(crc & 0xFF);
    bl.RxData[2] = static_cast<char>(crc >> 8);
    bl.RxDataLen = 5; // with the frame's own two CRC bytes
}

// Raises the engine's callbacks on this thread as the engine would for each answer of
// `answers` (info, erased, batch, completed, crc: the file's CRC, crc-other: another,
// crc-none: an answer without one, nocmd, noboot, finish: the face's end).
bool RaiseAll(const QString &answers, const FlashRange &range, QString &error)
{
    for (const QString &answer : answers.split(' ')) {
        if (answer == "info") {
            unsigned char version[2] = {1, 0};
            CB_InfoReceived(2, version);
        } else if (answer == "erased") {
            CB_FlashErased(0, nullptr);
        } else if (answer == "batch") {
            // As the engine reports a batch: the records handed out so far, of the file's.
            std::int32_t progress[2] = {std::int32_t(bl.HexManager.HexCurrLineNo),
                                        std::int32_t(bl.HexManager.HexTotalLines)};
            CB_LineWrited(8, progress);
        } else if (answer == "completed") {
            CB_ProgramCompleted(0, nullptr);
        } else if (answer == "crc" || answer == "crc-other") {
            PutCrcAnswer(answer == "crc" ? range.crc : USHORT(range.crc ^ 0x5A5A));
            CB_CrcReceived(0, nullptr);
        } else if (answer == "crc-none") {
            PutCrcAnswer(0);
            bl.RxDataLen = 3; // the command byte and the frame's CRC
            CB_CrcReceived(0, nullptr);
        } else if (answer == "nocmd") {
            CB_FailedCmd(0, nullptr);
        } else if (answer == "noboot") {
            CB_FailedConnect(0, nullptr);
        } else if (answer == "finish") {
            Run::Finish();
        } else {
            error = "unknown answer " + answer;
            return false;
        }
    }
    return true;
}

} // namespace

class tst_Run : public QObject
{
    Q_OBJECT

public:
    static void initMain() { UsePrivateRuntimeDir(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chains_data();
    void chains();
    void phaseGuards_data();
    void phaseGuards();
    void compareFirst_data();
    void compareFirst();
    void armedAgain();
    void watchdog();
    void progressKeepsTheWatchdogAwake();
    void windowOutput_data();
    void windowOutput();

private:
    QString firmware(const QString &name, int size, quint32 seed);
    // Loads the file into the engine and arms a run of `chain` for it.
    bool armFor(const QString &hex, Run::Chain chain);

    QTemporaryDir files;
    QString firmwareError;
};

void tst_Run::initTestCase()
{
    InstallStrictMessageHandler();
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(files.isValid());
    mainThread = std::this_thread::get_id();
}

void tst_Run::init()
{
    for (auto &n : told)
        n = 0;
    toldOffMainThread = false;
    Run::Listen(CountEvent);
}

// Whatever a test left running is stopped, so the next one starts from no run.
void tst_Run::cleanup()
{
    bl.ShutdownThread();
    bl.ClosePort();
    bl.StopTxRetries();
    Run::Release();
    TakeAll();
}

QString tst_Run::firmware(const QString &name, int size, quint32 seed)
{
    QString path;
    if (!MakeFirmware(files.path(), name, FirmwareBytes(size, seed), 0x1D000000, HexProducer::Objcopy, &path,
                      &firmwareError))
        return QString();
    return path;
}

bool tst_Run::armFor(const QString &hex, Run::Chain chain)
{
    if (!bl.LoadHexFile(QFile::encodeName(hex).constData()))
        return false;
    Run::Arm(Run::Timings{}, chain, FileCrcPlan(bl.HexManager, DEFAULT_CRC_SLICES));
    return true;
}

void tst_Run::chains_data()
{
    QTest::addColumn<Run::Chain>("chain");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("story"); // the events, Programmed left out
    QTest::addColumn<QString>("commands");
    QTest::addColumn<bool>("windowUpgraded"); // the window's verdict on the end
    QTest::addColumn<int>("exitStatus");      // ostrelin-cli's

    QTest::newRow("upgrade") << Run::Chain::Upgrade << QStringList() << "Connected Erased Completed Ended:Upgraded"
                             << "READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH" << true << 0;
    QTest::newRow("upgrade, verified, then the jump")
        << Run::Chain::UpgradeVerified << QStringList() << "Connected Erased Completed Verifying Ended:Verified"
        << "READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH READ_CRC JMP_TO_APP" << true << 0;
    // One row of the table, two faces: the window upgrades such a board, ostrelin-cli fails it.
    QTest::newRow("upgrade, a board without a CRC") << Run::Chain::UpgradeVerified << QStringList{"--no-crc"}
                                                    << "Connected Erased Completed Verifying Ended:CrcNotReported"
                                                    << "READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH READ_CRC" << true << 5;
    // The whole range's CRC is the file's, the flash is not; or a slice goes without a
    // CRC: both faces fail it.
    QTest::newRow("upgrade, the flash changed keeping its CRC")
        << Run::Chain::UpgradeVerified << QStringList{"--corrupt-keeping-crc"}
        << "Connected Erased Completed Verifying Ended:CrcDiffers"
        << "READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH READ_CRC" << false << 5;
    QTest::newRow("upgrade, a slice without a CRC")
        << Run::Chain::UpgradeVerified << QStringList{"--other-crc-ranges", "no-crc"}
        << "Connected Erased Completed Verifying Ended:CrcDiffers"
        << "READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH READ_CRC" << false << 5;
    QTest::newRow("compare with a blank board")
        << Run::Chain::Compare << QStringList() << "Connected Verifying Ended:Differs"
        << "READ_BOOT_INFO READ_CRC" << false << 5;
    // The comparison finds another image and the upgrade goes on in the same session.
    QTest::newRow("compare first, a blank board")
        << Run::Chain::UpgradeVerifiedUnlessCurrent << QStringList()
        << "Connected Compared Erased Completed Verifying Ended:Verified"
        << "READ_BOOT_INFO READ_CRC ERASE_FLASH PROGRAM_FLASH READ_CRC" << true << 0;
    QTest::newRow("compare first, a board without a CRC, not verified")
        << Run::Chain::UpgradeUnlessCurrent << QStringList{"--no-crc"}
        << "Connected Compared Erased Completed Ended:Upgraded"
        << "READ_BOOT_INFO READ_CRC ERASE_FLASH PROGRAM_FLASH" << true << 0;
    QTest::newRow("compare first, a board without READ_CRC")
        << Run::Chain::UpgradeUnlessCurrent << QStringList{"--silent-read-crc"}
        << "Connected Compared Erased Completed Ended:Upgraded"
        << "READ_BOOT_INFO READ_CRC ERASE_FLASH PROGRAM_FLASH" << true << 0;
}

// Each chain against the simulator, the real worker driving the callbacks: the events in
// order, the commands the board heard, and the progress of a file of some 190 batches:
// the listener told of every batch, the queue holding each whole percentage once and
// the last batch, the latest figures at the total.
void tst_Run::chains()
{
    QFETCH(Run::Chain, chain);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, story);
    QFETCH(QString, commands);
    QFETCH(bool, windowUpgraded);
    QFETCH(int, exitStatus);

    const QString hex = firmware("chain.hex", 32 * 1024, 11);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    SimProcess sim(QStringList{"--ip", TestAddress(110), "--erase-ms", "0"} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    QVERIFY(armFor(hex, chain));
    const std::uint32_t total = bl.HexManager.HexTotalLines;
    QVERIFY(total > 2000);
    bl.OpenPort(sim.port(), TestAddress(110).toStdString());
    QVERIFY(bl.GetPortOpenStatus());
    bl.CreateRxTxThread();
    QVERIFY(Run::Connect());

    std::vector<Run::Event> events;
    QVERIFY2(TakeUntil(Run::Event::Ended, events, 30s), qPrintable("no event after: " + Story(events)));
    QCOMPARE(Story(events, false), story);
    QCOMPARE(Run::CurrentPhase(), Run::Phase::Finished);
    const Outcome outcome = events.back().As<Run::Step::Ended>().outcome;
    RunResult result;
    result.outcome = outcome;
    QCOMPARE(UpgradedInWindow(outcome), windowUpgraded);
    QCOMPARE(Code(StatusOf(result)), exitStatus);

    if (chain == Run::Chain::UpgradeVerified && outcome == Outcome::Verified)
        QVERIFY(Run::Jump());
    bl.ShutdownThread();
    // The simulator logs a request once its answer has left: the last line may still come.
    QTRY_COMPARE_WITH_TIMEOUT(Commands(sim.transcript()), commands, 10000);
    // The listener was told of every batch the board answered.
    QTRY_COMPARE_WITH_TIMEOUT(CountCommand(sim.transcript(), "PROGRAM_FLASH"), told[Run::Event::Programmed].load(),
                              10000);
    const QList<TranscriptEntry> transcript = sim.transcript();

    int sentPercent = -1;
    std::uint32_t lastRecords = 0;
    int programmed = 0;
    for (const Run::Event &e : events) {
        if (e.kind() != Run::Event::Programmed)
            continue;
        const auto &p = e.As<Run::Step::Programmed>();
        ++programmed;
        QCOMPARE(p.total, total);
        const int percent = int(p.records * 100.0 / p.total);
        QVERIFY2(percent > sentPercent, qPrintable(QString("%1 % after %2 %").arg(percent).arg(sentPercent)));
        QVERIFY(p.records > lastRecords);
        sentPercent = percent;
        lastRecords = p.records;
    }
    const int batches = CountCommand(transcript, "PROGRAM_FLASH");
    if (batches == 0) {
        QCOMPARE(programmed, 0);
        return;
    }
    QVERIFY(batches > 150);
    QCOMPARE(lastRecords, total);
    // A batch of at most eleven records moves less than a percent: every whole percentage
    // from 0 (the first batch) to 100 (the last) is reached, and queued once.
    QCOMPARE(programmed, 101);
    const Run::Progress latest = Run::LatestProgress();
    QCOMPARE(latest.records, total);
    QCOMPARE(latest.total, total);
}

void tst_Run::phaseGuards_data()
{
    QTest::addColumn<QString>("answers"); // what the engine raises, in order
    QTest::addColumn<QString>("story");   // the events queued
    QTest::addColumn<QString>("armed");   // the last command the run gave the engine

    QTest::newRow("boot info twice") << "info info"
                                     << "Connected"
                                     << "ERASE_FLASH";
    QTest::newRow("boot info again while programming") << "info erased info"
                                                       << "Connected Erased"
                                                       << "PROGRAM_FLASH";
    QTest::newRow("erase answered twice") << "info erased batch erased"
                                          << "Connected Erased Programmed"
                                          << "PROGRAM_FLASH";
    QTest::newRow("a batch answer while verifying") << "info erased batch completed batch"
                                                    << "Connected Erased Programmed Completed Verifying"
                                                    << "READ_CRC";
    QTest::newRow("completion twice") << "info erased batch completed completed"
                                      << "Connected Erased Programmed Completed Verifying"
                                      << "READ_CRC";
    QTest::newRow("CRC answered twice") << "info erased batch completed crc crc"
                                        << "Connected Erased Programmed Completed Verifying Ended:Verified"
                                        << "READ_CRC";
    QTest::newRow("a no-answer after the end") << "info erased batch completed crc nocmd noboot"
                                               << "Connected Erased Programmed Completed Verifying Ended:Verified"
                                               << "READ_CRC";
    QTest::newRow("boot info's no-answer after the answer") << "info noboot"
                                                            << "Connected"
                                                            << "ERASE_FLASH";
    QTest::newRow("a no-answer ends the phase at hand: erase") << "info nocmd erased"
                                                               << "Connected Ended:EraseUnanswered"
                                                               << "ERASE_FLASH";
    QTest::newRow("a no-answer ends the phase at hand: programming") << "info erased nocmd batch completed"
                                                                     << "Connected Erased Ended:ProgramUnanswered"
                                                                     << "PROGRAM_FLASH";
    QTest::newRow("an answer after the run was finished") << "info finish erased"
                                                          << "Connected"
                                                          << "ERASE_FLASH";
}

// The callbacks as the engine raises them, one after the other on this thread (no worker
// runs): an answer that comes twice, comes late, or comes after the end changes nothing,
// neither the events nor the command the engine is left with.
void tst_Run::phaseGuards()
{
    QFETCH(QString, answers);
    QFETCH(QString, story);
    QFETCH(QString, armed);

    const QString hex = firmware("guards.hex", 64, 12);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    QVERIFY(armFor(hex, Run::Chain::UpgradeVerified));
    QString error;
    QVERIFY2(RaiseAll(answers, FileFlashRange(bl.HexManager), error), qPrintable(error));

    const std::vector<Run::Event> events = TakeAll();
    QCOMPARE(Story(events), story);
    QCOMPARE(QString(CommandName(bl.LastSentCommand)), armed);
    int toldAll = 0;
    for (const auto &n : told)
        toldAll += n;
    QCOMPARE(toldAll, int(events.size()));
}

// A chain that compares first: a board that holds the file ends Unchanged with nothing
// erased; any other READ_CRC answer, or none, goes on to erase in the same session, and
// answers that come late change nothing.
void tst_Run::compareFirst_data()
{
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("story");
    QTest::addColumn<QString>("armed");

    QTest::newRow("the board holds the file") << "info crc"
                                              << "Connected Ended:Unchanged"
                                              << "READ_CRC";
    QTest::newRow("another image") << "info crc-other"
                                   << "Connected Compared"
                                   << "ERASE_FLASH";
    QTest::newRow("no CRC in the answer") << "info crc-none"
                                          << "Connected Compared"
                                          << "ERASE_FLASH";
    QTest::newRow("no answer to READ_CRC") << "info nocmd"
                                           << "Connected Compared"
                                           << "ERASE_FLASH";
    QTest::newRow("another image, then upgraded and verified")
        << "info crc-other erased batch completed crc"
        << "Connected Compared Erased Programmed Completed Verifying Ended:Verified"
        << "READ_CRC";
    QTest::newRow("the comparison's answer twice") << "info crc-other crc"
                                                   << "Connected Compared"
                                                   << "ERASE_FLASH";
    QTest::newRow("unchanged, then a late erase answer") << "info crc erased nocmd"
                                                         << "Connected Ended:Unchanged"
                                                         << "READ_CRC";
    QTest::newRow("finished while comparing") << "info finish crc-other"
                                              << "Connected"
                                              << "READ_CRC";
}

void tst_Run::compareFirst()
{
    QFETCH(QString, answers);
    QFETCH(QString, story);
    QFETCH(QString, armed);

    const QString hex = firmware("first.hex", 64, 14);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    QVERIFY(armFor(hex, Run::Chain::UpgradeVerifiedUnlessCurrent));
    const FlashRange range = FileFlashRange(bl.HexManager);
    QString error;
    QVERIFY2(RaiseAll(answers, range, error), qPrintable(error));
    const std::vector<Run::Event> events = TakeAll();
    QCOMPARE(Story(events), story);
    QCOMPARE(QString(CommandName(bl.LastSentCommand)), armed);
    for (const Run::Event &e : events) {
        // The comparison's verdict travels with its event, where an answer came.
        if (e.kind() == Run::Event::Compared)
            QCOMPARE(bool(e.As<Run::Step::Compared>().verification), !answers.contains("nocmd"));
        if (e.kind() != Run::Event::Ended)
            continue;
        const auto &ended = e.As<Run::Step::Ended>();
        if (ended.outcome == Outcome::Unchanged) {
            QVERIFY(ended.verification && ended.verification->verified());
            QCOMPARE(e.phase, Run::Phase::Comparing);
        }
    }
}

// A run armed again after one that the watchdog ended mid-command starts from nothing:
// the earlier command's retries and its pending no-answer are gone, so the new run's
// READ_BOOT_INFO is neither cut short nor ended by them.
void tst_Run::armedAgain()
{
    const QString hex = firmware("again.hex", 256, 15);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    QVERIFY(armFor(hex, Run::Chain::UpgradeVerified));
    unsigned char version[2] = {1, 0};
    CB_InfoReceived(2, version); // ERASE_FLASH is armed, three tries
    bl.NoResponseFromDevice = true;
    Run::Finish();
    Run::Release();
    TakeAll();

    SimProcess sim({"--ip", TestAddress(112), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QVERIFY(armFor(hex, Run::Chain::UpgradeVerified));
    QVERIFY(!bl.NoResponseFromDevice);
    bl.OpenPort(sim.port(), TestAddress(112).toStdString());
    bl.CreateRxTxThread();
    QVERIFY(Run::Connect());
    std::vector<Run::Event> events;
    while (events.empty() || events.back().kind() != Run::Event::Ended) {
        const std::optional<Run::Event> e = Run::WaitEvent(30s);
        QVERIFY2(e, qPrintable("no event after: " + Story(events)));
        events.push_back(*e);
    }
    QCOMPARE(Story(events, false), QStringLiteral("Connected Erased Completed Verifying Ended:Verified"));
    bl.ShutdownThread();
    QTRY_COMPARE_WITH_TIMEOUT(Commands(sim.transcript()),
                              QStringLiteral("READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH READ_CRC"), 10000);
    QCOMPARE(CountCommand(sim.transcript(), "ERASE_FLASH"), 1);
}

// A phase that goes silent past its tries x delay + 5 s ends as that phase's failure,
// by the clock the watchdog is given, and the answer that comes after that end is taken
// by the engine but starts nothing.
void tst_Run::watchdog()
{
    const Run::Timings fixed;
    QCOMPARE(Run::SilenceLimit(Run::Phase::Connecting, fixed), 45000ms);
    QCOMPARE(Run::SilenceLimit(Run::Phase::Erasing, fixed), 20000ms);
    QCOMPARE(Run::SilenceLimit(Run::Phase::Programming, fixed), 6500ms);
    QCOMPARE(Run::SilenceLimit(Run::Phase::Verifying, fixed), 11000ms);
    QCOMPARE(Run::SilenceLimit(Run::Phase::Finished, fixed), 0ms);

    const QString hex = firmware("watchdog.hex", 256, 13);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    // The erase is answered, but 2 s after it was asked for: the run is ended before that.
    SimProcess sim({"--ip", TestAddress(111), "--erase-ms", "2000"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QVERIFY(armFor(hex, Run::Chain::UpgradeVerified));
    bl.OpenPort(sim.port(), TestAddress(111).toStdString());
    bl.CreateRxTxThread();

    const Clock::time_point before = Clock::now();
    QVERIFY(Run::Connect());
    const std::optional<Run::Event> connected = Run::WaitEvent(10s);
    QVERIFY(connected);
    QCOMPARE(connected->kind(), Run::Event::Connected);
    const Clock::time_point after = Clock::now();
    QCOMPARE(Run::CurrentPhase(), Run::Phase::Erasing);

    // The board was heard between `before` and `after`.
    QVERIFY(!Run::Watch(before + 20s));
    QVERIFY(!Run::TakeEvent());
    QCOMPARE(told[Run::Event::Ended].load(), 0);
    QVERIFY(Run::Watch(after + 20s + 1ms));
    const std::optional<Run::Event> ended = Run::TakeEvent();
    QVERIFY(ended);
    QCOMPARE(ended->kind(), Run::Event::Ended);
    QCOMPARE(ended->As<Run::Step::Ended>().outcome, Outcome::EraseUnanswered);
    QCOMPARE(ended->phase, Run::Phase::Erasing);
    const int spread = int(std::chrono::duration_cast<std::chrono::seconds>(after - before).count()) + 1;
    const int stuck = ended->As<Run::Step::Ended>().stuckSeconds;
    QVERIFY2(stuck >= 20 && stuck <= 20 + spread, qPrintable(QString::number(stuck)));
    QCOMPARE(told[Run::Event::Ended].load(), 1);
    QVERIFY(!toldOffMainThread); // the listener heard of it on the watchdog's thread
    QCOMPARE(Run::CurrentPhase(), Run::Phase::Finished);
    QVERIFY(!Run::Watch(after + 60s));

    // The answer's arrival stops ERASE_FLASH's retries; stopping the worker then waits
    // for the pass that handled it.
    QTRY_VERIFY_WITH_TIMEOUT(EraseTriesOver(), 10000);
    bl.ShutdownThread();
    QVERIFY(!Run::TakeEvent());
    QCOMPARE(told[Run::Event::Erased].load(), 0);
    QCOMPARE(QString(CommandName(bl.LastSentCommand)), QStringLiteral("ERASE_FLASH"));
    const QList<TranscriptEntry> transcript = sim.transcript();
    QCOMPARE(Commands(transcript), QStringLiteral("READ_BOOT_INFO ERASE_FLASH"));
    QCOMPARE(CountCommand(transcript, "ERASE_FLASH"), 1);
}

// Each answered batch counts as the board heard: a programming phase that lasts longer
// than its silence limit, by the clock the watchdog is given, goes on while its batches
// are answered and ends verified.
void tst_Run::progressKeepsTheWatchdogAwake()
{
    const QString hex = firmware("slow.hex", 8 * 1024, 17);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    // Slow enough that the programming outlasts the few batches the test waits for.
    SimProcess sim({"--ip", TestAddress(113), "--erase-ms", "0", "--delay-ms", "20"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QVERIFY(armFor(hex, Run::Chain::UpgradeVerified));
    bl.OpenPort(sim.port(), TestAddress(113).toStdString());
    bl.CreateRxTxThread();
    QVERIFY(Run::Connect());

    std::vector<Run::Event> events;
    QVERIFY2(TakeUntil(Run::Event::Erased, events, 10s), qPrintable("no event after: " + Story(events)));
    // The phase began before `programming`; the second batch told of after it was
    // answered after it too.
    const Clock::time_point programming = Clock::now();
    const int before = told[Run::Event::Programmed];
    QTRY_VERIFY_WITH_TIMEOUT(told[Run::Event::Programmed] >= before + 2, 10000);
    QCOMPARE(Run::CurrentPhase(), Run::Phase::Programming);
    const auto limit = Run::SilenceLimit(Run::Phase::Programming, Run::Timings{});
    QVERIFY(!Run::Watch(programming + limit + 1ms));

    QVERIFY2(TakeUntil(Run::Event::Ended, events, 30s), qPrintable("no event after: " + Story(events)));
    QCOMPARE(Story(events, false), QStringLiteral("Connected Erased Completed Verifying Ended:Verified"));
}

void tst_Run::windowOutput_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("quiet"); // the engine's retries stopped once the erase is asked for
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("output");

    const QString connected = "\nConected to Bootloader ver info 1:0\nErasing flash...\n";
    QTest::newRow("completed") << QStringList{"--erase-ms", "0"} << false
                               << "Firmware upgrade compleded. Power cycle the system"
                               << connected
                                      + "Flash erased, starting firmware download...\n"
                                        "\n\nFIRMWARE SUCCESSFULLY UPGRADED\nPower Cycle the board\n";
    // The board never answers the erase, and the engine no longer asks: without the
    // watchdog the window would wait for ever.
    QTest::newRow("erase gone quiet") << QStringList{"--silent-after", "1"} << true
                                      << "Error in firmware upgrade process"
                                      << connected + "\nSomething went wrong in firmware upgrade process\n";
}

// The window on the shared run: its standard output, complete and in order, written on
// the window's thread alone; and a run that goes quiet ends as its phase's failure.
void tst_Run::windowOutput()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, quiet);
    QFETCH(QString, text);
    QFETCH(QString, output);

    const QString hex = firmware("window.hex", 2048, 14);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    SimProcess sim(QStringList{"--ip", TestAddress(112)} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    Ostrelin window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *ip = window.findChild<QLineEdit *>(QStringLiteral("ipAddress"));
    auto *path = window.findChild<QLineEdit *>(QStringLiteral("filePath"));
    QVERIFY(ip && path && startButton && lbS);
    ip->setText(TestAddress(112));
    path->setText(hex);

    CapturedStdout out;
    QTest::mouseClick(startButton, Qt::LeftButton);
    QVERIFY(!startButton->isEnabled());
    QElapsedTimer sinceErasing;
    if (quiet) {
        QTRY_COMPARE_WITH_TIMEOUT(status.load(), int(RUN_ERASING), 20000);
        sinceErasing.start();
        bl.StopTxRetries();
    }
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), text, 60000);
    QVERIFY(startButton->isEnabled());
    QVERIFY(bl.ThreadKilled);
    QCOMPARE(bl.GetPortOpenStatus(), FALSE);
    QCOMPARE(QString::fromStdString(out.buffer().text()), output);
    QCOMPARE(out.buffer().writers(), std::set<std::thread::id>{mainThread});

    if (quiet) {
        // Ended by the watchdog, 15 s + 5 s after the boot info's answer, not by the
        // engine, which gives up only after its third try.
        QVERIFY2(sinceErasing.elapsed() >= 19000, qPrintable(QString::number(sinceErasing.elapsed())));
        QVERIFY(CountCommand(sim.transcript(), "ERASE_FLASH") < 3);
    }
}

QTEST_MAIN(tst_Run)
#include "tst_run.moc"
