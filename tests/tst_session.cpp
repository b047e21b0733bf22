// A board's run as a session over a link of its own: two sessions on two scripted links
// stay apart, a one-thread session tells each event to its listener at once and queues
// nothing (and allocates nothing per frame), every chain runs from the boot info to its
// end, and the watchdog ends only the session that went quiet.

#include "Allocations.h"
#include "RunStory.h"
#include "Session.h"
#include "StrictMessages.h"
#include "Watchdog.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

Q_DECLARE_METATYPE(Run::Chain)
Q_DECLARE_METATYPE(Run::Session::Threading)

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Run::Phase;
using Threading = Run::Session::Threading;

constexpr UINT BASE = 0x9D000000;
constexpr unsigned SLICES = 4;
constexpr std::uint32_t BATCH = 11; // records per PROGRAM_FLASH, as the engine sends them

// The file's range and its slices, with made-up CRCs: the board below answers them.
CrcPlan Plan()
{
    CrcPlan plan;
    plan.whole = {BASE, 0x100 * SLICES, 0x1234};
    for (unsigned i = 0; i < SLICES; ++i)
        plan.slices.push_back({BASE + 0x100 * i, 0x100, USHORT(0x1000 + i)});
    return plan;
}

// A board behind a link of the session's: it records what the session armed and, asked
// to, answers the command armed last by calling the session's LinkEvents as the engine's
// worker would (PROGRAM_FLASH's next batch armed by the link itself). Nothing allocated
// once built.
class FakeLink final : public Run::Link
{
public:
    // What the board is and does, in words: "current" (it holds the file, else it is
    // blank), "no-boot", "no-erase", "no-crc-answer" (READ_CRC unanswered), "no-crc" (an
    // answer without a CRC), "stale-slice:N" (slice N's first answer repeats the answer
    // before), "other-slice:N" (slice N always differs), "records:N" (the file's).
    explicit FakeLink(const QString &words = QString())
    {
        for (const QString &word : words.split(' ', Qt::SkipEmptyParts)) {
            const QString name = word.section(':', 0, 0);
            const int n = word.section(':', 1).toInt();
            if (name == "current")
                holds = true;
            else if (name == "no-boot")
                noBoot = true;
            else if (name == "no-erase")
                noErase = true;
            else if (name == "no-crc-answer")
                noCrcAnswer = true;
            else if (name == "no-crc")
                noCrc = true;
            else if (name == "stale-slice")
                staleSlice = n;
            else if (name == "other-slice")
                otherSlice = n;
            else if (name == "records")
                total = std::uint32_t(n);
            else
                qFatal("unknown board word %s", qPrintable(word));
        }
    }

    bool SendCommand(char cmd, USHORT tries, USHORT delayMs) override
    {
        Log(cmd, 0, tries, delayMs);
        if (cmd == PROGRAM_FLASH) {
            sent = 0;
            if (total == 0)
                return false; // no record at the start of the file
        }
        armed = cmd;
        armedSlice = 0;
        return true;
    }
    bool SendCrcRequest(UINT start, UINT, USHORT, USHORT tries, USHORT delayMs) override
    {
        const unsigned slice = (start - BASE) / 0x100 + 1;
        Log(READ_CRC, slice, tries, delayMs);
        armed = READ_CRC;
        armedSlice = slice;
        return true;
    }
    void StopTxRetries() override
    {
        ++stops;
        armed = 0;
    }
    void GetProgress(int *sent, int *tries) override
    {
        *sent = 1;
        *tries = 1;
    }

    // Answers the armed command (false: none armed), as the engine does: the retries
    // stop first, then the event.
    bool Answer(Run::LinkEvents &events)
    {
        const char cmd = armed;
        armed = 0;
        switch (cmd) {
        case READ_BOOT_INFO:
            if (noBoot)
                events.NoAnswer(READ_BOOT_INFO);
            else
                events.BootInfo(true, 1, 7);
            return true;
        case ERASE_FLASH:
            if (noErase) {
                events.NoAnswer(ERASE_FLASH);
                return true;
            }
            holds = false;
            events.Erased();
            return true;
        case PROGRAM_FLASH:
            sent = std::min(total, sent + BATCH);
            holds = sent == total;
            events.Programmed(std::int32_t(sent), std::int32_t(total));
            if (sent < total) {
                Log(PROGRAM_FLASH, 0, lastTries, lastDelay);
                armed = PROGRAM_FLASH;
            } else {
                events.ProgramCompleted();
            }
            return true;
        case READ_CRC: AnswerCrc(events); return true;
        default: return false;
        }
    }

    // The commands armed, in order: "READ_CRC" for the whole range, "slice2" for a slice.
    QString Commands() const
    {
        QStringList words;
        for (std::size_t i = 0; i < std::min(logged, log.size()); ++i) {
            const Sent &s = log[i];
            static const char *names[] = {"?", "READ_BOOT_INFO", "ERASE_FLASH", "PROGRAM_FLASH", "READ_CRC"};
            words << (s.slice ? QString("slice%1").arg(s.slice) : QString(names[s.cmd >= 1 && s.cmd <= 4 ? s.cmd : 0]));
        }
        return words.join(' ');
    }

    struct Sent
    {
        char cmd = 0;
        unsigned slice = 0;
        USHORT tries = 0;
        USHORT delayMs = 0;
    };
    std::array<Sent, 64> log{};
    std::size_t logged = 0; // may pass log.size(): only the first are kept
    char armed = 0;
    int stops = 0;
    std::uint32_t total = 25;
    std::uint32_t sent = 0;

private:
    void Log(char cmd, unsigned slice, USHORT tries, USHORT delayMs)
    {
        if (logged < log.size())
            log[logged] = {cmd, slice, tries, delayMs};
        ++logged;
        lastTries = tries;
        lastDelay = delayMs;
    }

    void AnswerCrc(Run::LinkEvents &events)
    {
        if (noCrcAnswer) {
            events.NoAnswer(READ_CRC);
            return;
        }
        if (noCrc) {
            events.CrcAnswer(std::nullopt);
            return;
        }
        const CrcPlan &plan = planOfBoard;
        const FlashRange &range = armedSlice ? plan.slices[armedSlice - 1] : plan.whole;
        const int slice = int(armedSlice); // 0: the whole range
        USHORT crc = holds && (slice == 0 || slice != otherSlice) ? range.crc : USHORT(~range.crc);
        if (slice > 0 && slice == staleSlice && !staleSent) {
            staleSent = true;
            crc = lastCrc;
        }
        lastCrc = crc;
        events.CrcAnswer(crc);
    }

    const CrcPlan planOfBoard = Plan();
    unsigned armedSlice = 0;
    bool holds = false;
    bool noBoot = false;
    bool noErase = false;
    bool noCrcAnswer = false;
    bool noCrc = false;
    int staleSlice = 0;
    int otherSlice = 0;
    bool staleSent = false;
    USHORT lastCrc = 0;
    USHORT lastTries = 0;
    USHORT lastDelay = 0;
};

// Answers until nothing is armed or the run ended; bounded.
void Drive(Run::Session &session, FakeLink &link)
{
    for (int i = 0; i < 100000 && session.CurrentPhase() != Phase::Finished; ++i)
        if (!link.Answer(session))
            return;
}

// What a listener was told, in order, each with the session that told it and how many
// commands its link had armed by then. Fixed room: telling allocates nothing.
struct Told
{
    const Run::Session *session = nullptr;
    Run::Event::Kind kind = Run::Event::Connected;
    Outcome outcome = Outcome::Upgraded;
    Run::Step::Programmed programmed;
    std::size_t armedBefore = 0;
    bool ofNote = false; // the session's TellingOfNote() while it told
};

class Recorder final : public Run::SessionListener
{
public:
    void OnEvent(Run::Session &session, const Run::Event &event) override
    {
        Told t;
        t.session = &session;
        t.kind = event.kind();
        if (t.kind == Run::Event::Ended)
            t.outcome = event.As<Run::Step::Ended>().outcome;
        if (t.kind == Run::Event::Programmed)
            t.programmed = event.As<Run::Step::Programmed>();
        t.armedBefore = link ? link->logged : 0;
        t.ofNote = session.TellingOfNote();
        if (count < told.size())
            told[count] = t;
        ++count;
        if (finishOn && t.kind == *finishOn)
            session.Finish();
    }

    // The kinds told by `session` (any: null), e.g. "Connected Erased Ended:Verified";
    // Programmed left out unless `programmed`.
    QString Story(const Run::Session *session = nullptr, bool programmed = false) const
    {
        QStringList words;
        for (std::size_t i = 0; i < std::min(count, told.size()); ++i) {
            const Told &t = told[i];
            if ((session && t.session != session) || (t.kind == Run::Event::Programmed && !programmed))
                continue;
            words << StoryWord(t.kind, t.outcome);
        }
        return words.join(' ');
    }
    int Count(Run::Event::Kind kind) const
    {
        return int(std::count_if(told.begin(), told.begin() + std::min(count, told.size()),
                                 [kind](const Told &t) { return t.kind == kind; }));
    }

    std::array<Told, 512> told{};
    std::size_t count = 0;
    const FakeLink *link = nullptr;           // whose commands armedBefore counts
    std::optional<Run::Event::Kind> finishOn; // Finish the session from the listener
};

QString Queued(Run::Session &session, bool programmed = false)
{
    QStringList words;
    while (const std::optional<Run::Event> e = session.TakeEvent()) {
        if (e->kind() == Run::Event::Programmed && !programmed)
            continue;
        words << StoryWord(*e);
    }
    return words.join(' ');
}

void AddThreadings()
{
    QTest::addColumn<Threading>("threading");
    QTest::newRow("shared") << Threading::Shared;
    QTest::newRow("one thread") << Threading::OneThread;
}

} // namespace

class tst_Session : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InstallStrictMessageHandler(); }

    void chains_data();
    void chains();
    void twoSessionsApart_data() { AddThreadings(); }
    void twoSessionsApart();
    void oneThreadTellsAtOnce();
    void oneThreadAllocatesNothingPerFrame();
    void eventsOfNoteAreTheQueuedOnes_data();
    void eventsOfNoteAreTheQueuedOnes();
    void oneThreadListenerMayFinish();
    void sharedAcrossThreads();
    void watchdogEndsOnlyItsSession_data() { AddThreadings(); }
    void watchdogEndsOnlyItsSession();
};

void tst_Session::chains_data()
{
    QTest::addColumn<Run::Chain>("chain");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("story"); // Programmed left out
    QTest::addColumn<QString>("commands");

    const QString program = "PROGRAM_FLASH PROGRAM_FLASH PROGRAM_FLASH"; // 25 records
    const QString slices = "slice1 slice2 slice3 slice4";
    QTest::newRow("upgrade") << Run::Chain::Upgrade << ""
                             << "Connected Erased Completed Ended:Upgraded"
                             << "READ_BOOT_INFO ERASE_FLASH " + program;
    QTest::newRow("upgrade, nothing to program") << Run::Chain::Upgrade << "records:0"
                                                 << "Connected Erased Completed Ended:Upgraded"
                                                 << "READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH";
    QTest::newRow("upgrade, verified") << Run::Chain::UpgradeVerified << ""
                                       << "Connected Erased Completed Verifying Ended:Verified"
                                       << "READ_BOOT_INFO ERASE_FLASH " + program + " READ_CRC " + slices;
    // The answer before comes in again for slice 2: asked again, it verifies.
    QTest::newRow("upgrade, verified, a slice answered late")
        << Run::Chain::UpgradeVerified << "stale-slice:2"
        << "Connected Erased Completed Verifying Ended:Verified"
        << "READ_BOOT_INFO ERASE_FLASH " + program + " READ_CRC slice1 slice2 slice2 slice3 slice4";
    QTest::newRow("upgrade, verified, a slice that differs")
        << Run::Chain::UpgradeVerified << "other-slice:3"
        << "Connected Erased Completed Verifying Ended:CrcDiffers"
        << "READ_BOOT_INFO ERASE_FLASH " + program + " READ_CRC slice1 slice2 slice3 slice3 slice3";
    QTest::newRow("upgrade, verified, no CRC reported") << Run::Chain::UpgradeVerified << "no-crc"
                                                        << "Connected Erased Completed Verifying Ended:CrcNotReported"
                                                        << "READ_BOOT_INFO ERASE_FLASH " + program + " READ_CRC";
    QTest::newRow("upgrade, verified, READ_CRC unanswered")
        << Run::Chain::UpgradeVerified << "no-crc-answer"
        << "Connected Erased Completed Verifying Ended:CrcUnanswered"
        << "READ_BOOT_INFO ERASE_FLASH " + program + " READ_CRC";
    QTest::newRow("compare, blank") << Run::Chain::Compare << ""
                                    << "Connected Verifying Ended:Differs"
                                    << "READ_BOOT_INFO READ_CRC";
    QTest::newRow("compare, current") << Run::Chain::Compare << "current"
                                      << "Connected Verifying Ended:Matches"
                                      << "READ_BOOT_INFO READ_CRC " + slices;
    QTest::newRow("compare first, current") << Run::Chain::UpgradeUnlessCurrent << "current"
                                            << "Connected Ended:Unchanged"
                                            << "READ_BOOT_INFO READ_CRC " + slices;
    QTest::newRow("compare first, blank, verified")
        << Run::Chain::UpgradeVerifiedUnlessCurrent << ""
        << "Connected Compared Erased Completed Verifying Ended:Verified"
        << "READ_BOOT_INFO READ_CRC ERASE_FLASH " + program + " READ_CRC " + slices;
    QTest::newRow("compare first, a slice that differs")
        << Run::Chain::UpgradeUnlessCurrent << "current other-slice:2"
        << "Connected Compared Erased Completed Ended:Upgraded"
        << "READ_BOOT_INFO READ_CRC slice1 slice2 slice2 slice2 ERASE_FLASH " + program;
    QTest::newRow("compare first, READ_CRC unanswered")
        << Run::Chain::UpgradeVerifiedUnlessCurrent << "no-crc-answer"
        << "Connected Compared Erased Completed Verifying Ended:CrcUnanswered"
        << "READ_BOOT_INFO READ_CRC ERASE_FLASH " + program + " READ_CRC";
    QTest::newRow("no board") << Run::Chain::UpgradeVerified << "no-boot"
                              << "Ended:NoBootInfo"
                              << "READ_BOOT_INFO";
    QTest::newRow("erase unanswered") << Run::Chain::UpgradeVerified << "no-erase"
                                      << "Connected Ended:EraseUnanswered"
                                      << "READ_BOOT_INFO ERASE_FLASH";
}

// Each chain from the boot info to its Ended on a scripted board, driven the way either
// kind of session is: the events told (and, when shared, queued) in order, the commands
// armed on the link with the timings each phase was given, and one Ended.
void tst_Session::chains()
{
    QFETCH(Run::Chain, chain);
    QFETCH(QString, board);
    QFETCH(QString, story);
    QFETCH(QString, commands);

    Run::Timings timings;
    timings.connect = {7, 70};
    timings.erase = {2, 2000};
    timings.program = {4, 400};
    timings.crc = {5, 50};
    for (const Threading threading : {Threading::Shared, Threading::OneThread}) {
        FakeLink link(board);
        Run::Session session(link, threading);
        Recorder recorder;
        session.Listen(&recorder);
        session.Arm(timings, chain, Plan());
        QCOMPARE(link.stops, 1);
        QVERIFY(session.Connect());
        Drive(session, link);

        QCOMPARE(session.CurrentPhase(), Phase::Finished);
        QCOMPARE(recorder.Story(), story);
        QCOMPARE(recorder.Count(Run::Event::Ended), 1);
        QCOMPARE(Queued(session), threading == Threading::Shared ? story : QString());
        QCOMPARE(link.Commands(), commands);
        for (std::size_t i = 0; i < link.logged; ++i) {
            const FakeLink::Sent &s = link.log[i];
            const CommandTiming expected = s.cmd == READ_BOOT_INFO  ? timings.connect
                                           : s.cmd == ERASE_FLASH   ? timings.erase
                                           : s.cmd == PROGRAM_FLASH ? timings.program
                                                                    : timings.crc;
            QCOMPARE(s.tries, expected.tries);
            QCOMPARE(s.delayMs, expected.delayMs);
        }
    }
}

// Two boards' runs side by side, their answers interleaved: each session's phase,
// events, progress and arming are its own, and one ending leaves the other at work.
void tst_Session::twoSessionsApart()
{
    QFETCH(Threading, threading);

    FakeLink linkA;
    FakeLink linkB("no-erase");
    Run::Session a(linkA, threading);
    Run::Session b(linkB, threading);
    Recorder recorder; // one owner listening to both
    a.Listen(&recorder);
    b.Listen(&recorder);
    Run::Timings timingsB;
    timingsB.erase = {9, 900};
    a.Arm(Run::Timings{}, Run::Chain::Upgrade, Plan());
    CrcPlan planB = Plan();
    planB.slices.clear();
    b.Arm(timingsB, Run::Chain::UpgradeVerified, planB);
    QVERIFY(a.Connect());
    QVERIFY(b.Connect());

    QVERIFY(linkA.Answer(a)); // boot info
    QVERIFY(linkB.Answer(b)); // boot info
    QVERIFY(linkA.Answer(a)); // erased
    QVERIFY(linkA.Answer(a)); // the first batch
    QVERIFY(linkB.Answer(b)); // the erase goes unanswered

    QCOMPARE(a.CurrentPhase(), Phase::Programming);
    QCOMPARE(b.CurrentPhase(), Phase::Finished);
    QCOMPARE(a.LatestProgress().records, BATCH);
    QCOMPARE(a.LatestProgress().total, 25u);
    QCOMPARE(b.LatestProgress().records, 0u);
    QCOMPARE(b.LatestProgress().total, 0u);
    QCOMPARE(recorder.Story(&a, true), QStringLiteral("Connected Erased Programmed"));
    QCOMPARE(recorder.Story(&b, true), QStringLiteral("Connected Ended:EraseUnanswered"));
    QCOMPARE(a.ArmedChain(), Run::Chain::Upgrade);
    QCOMPARE(b.ArmedChain(), Run::Chain::UpgradeVerified);
    QCOMPARE(a.ArmedTimings().erase.tries, Run::Timings{}.erase.tries);
    QCOMPARE(b.ArmedTimings().erase.tries, USHORT(9));
    QCOMPARE(a.ArmedPlan().slices.size(), std::size_t(SLICES));
    QVERIFY(b.ArmedPlan().slices.empty());
    QCOMPARE(linkA.Commands(), QStringLiteral("READ_BOOT_INFO ERASE_FLASH PROGRAM_FLASH PROGRAM_FLASH"));
    QCOMPARE(linkB.Commands(), QStringLiteral("READ_BOOT_INFO ERASE_FLASH"));
    if (threading == Threading::Shared) {
        QCOMPARE(Queued(a, true), QStringLiteral("Connected Erased Programmed"));
        QCOMPARE(Queued(b, true), QStringLiteral("Connected Ended:EraseUnanswered"));
    }

    // An answer on B's link after its end changes nothing for either.
    b.Erased();
    Drive(a, linkA);
    QCOMPARE(recorder.Story(&a), QStringLiteral("Connected Erased Completed Ended:Upgraded"));
    QCOMPARE(recorder.Story(&b, true), QStringLiteral("Connected Ended:EraseUnanswered"));
    QCOMPARE(b.LatestProgress().records, 0u);
    QCOMPARE(a.LatestProgress().records, 25u);
    a.Release();
    QCOMPARE(a.CurrentPhase(), Phase::Idle);
    QCOMPARE(b.CurrentPhase(), Phase::Finished);
}

// A one-thread session tells each event to its listener during the link's call that
// raised it, before the next command is armed, every batch included, and queues none.
void tst_Session::oneThreadTellsAtOnce()
{
    FakeLink link("records:2200"); // 200 batches: several to each whole percentage
    Run::Session session(link, Threading::OneThread);
    Recorder recorder;
    recorder.link = &link;
    session.Listen(&recorder);
    session.Arm(Run::Timings{}, Run::Chain::Upgrade, Plan());
    QVERIFY(session.Connect());

    link.Answer(session);
    QCOMPARE(recorder.Story(), QStringLiteral("Connected"));
    QCOMPARE(recorder.told[0].armedBefore, std::size_t(1)); // ERASE_FLASH came after
    QCOMPARE(link.Commands(), QStringLiteral("READ_BOOT_INFO ERASE_FLASH"));
    link.Answer(session);
    QCOMPARE(recorder.Story(), QStringLiteral("Connected Erased"));
    QCOMPARE(recorder.told[1].armedBefore, std::size_t(2));
    for (std::uint32_t batch = 1; batch <= 3; ++batch) {
        link.Answer(session);
        QCOMPARE(recorder.Count(Run::Event::Programmed), int(batch));
        QCOMPARE(recorder.told[recorder.count - 1].programmed.records, batch * BATCH);
        QCOMPARE(session.LatestProgress().records, batch * BATCH);
    }
    QVERIFY(!session.TakeEvent());
    QVERIFY(!session.WaitEvent(0ms));

    Drive(session, link);
    QCOMPARE(recorder.Count(Run::Event::Programmed), 200);
    QCOMPARE(recorder.Story(), QStringLiteral("Connected Erased Completed Ended:Upgraded"));
    QCOMPARE(recorder.told[recorder.count - 3].programmed.records, 2200u);
    QVERIFY(!session.TakeEvent());
}

// The frames of a whole run, from the boot info through a comparison, the batches and
// the slices' READ_CRCs to its end, allocate nothing in a one-thread session.
void tst_Session::oneThreadAllocatesNothingPerFrame()
{
    FakeLink link("records:2200");
    Run::Session session(link, Threading::OneThread);
    Recorder recorder;
    session.Listen(&recorder);
    session.Arm(Run::Timings{}, Run::Chain::UpgradeVerifiedUnlessCurrent, Plan());

    const long before = Allocations();
    const bool connected = session.Connect();
    Drive(session, link);
    const long made = Allocations() - before;

    QVERIFY(connected);
    QCOMPARE(recorder.Story(), QStringLiteral("Connected Compared Erased Completed Verifying Ended:Verified"));
    QCOMPARE(recorder.Count(Run::Event::Programmed), 200);
    QCOMPARE(made, 0L);
}

void tst_Session::eventsOfNoteAreTheQueuedOnes_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<Run::Chain>("chain");
    QTest::addColumn<bool>("batchesBetween"); // some batches share a whole percentage
    QTest::newRow("2200 records") << QStringLiteral("records:2200") << Run::Chain::UpgradeVerified << true;
    QTest::newRow("55 records") << QStringLiteral("records:55") << Run::Chain::UpgradeVerifiedUnlessCurrent << false;
    QTest::newRow("one batch") << QStringLiteral("records:7") << Run::Chain::Upgrade << false;
}

// A one-thread listener that keeps only the events of note is left with what a shared
// session queues: every step, and each whole percent's batch and the last with their
// figures; the batches between are told but not of note.
void tst_Session::eventsOfNoteAreTheQueuedOnes()
{
    QFETCH(QString, plan);
    QFETCH(Run::Chain, chain);
    QFETCH(bool, batchesBetween);
    const auto word = [](Run::Event::Kind kind, Outcome outcome, std::uint32_t records) {
        return kind == Run::Event::Programmed ? QString("Programmed:%1").arg(records) : StoryWord(kind, outcome);
    };

    FakeLink sharedLink(plan);
    Run::Session shared(sharedLink, Threading::Shared);
    shared.Arm(Run::Timings{}, chain, Plan());
    QVERIFY(shared.Connect());
    Drive(shared, sharedLink);
    QStringList queued;
    while (const std::optional<Run::Event> e = shared.TakeEvent()) {
        const std::uint32_t records = e->kind() == Run::Event::Programmed ? e->As<Run::Step::Programmed>().records : 0;
        queued << word(e->kind(),
                       e->kind() == Run::Event::Ended ? e->As<Run::Step::Ended>().outcome : Outcome::Upgraded, records);
    }

    FakeLink link(plan);
    Run::Session session(link, Threading::OneThread);
    Recorder recorder;
    session.Listen(&recorder);
    session.Arm(Run::Timings{}, chain, Plan());
    QVERIFY(session.Connect());
    Drive(session, link);
    QStringList ofNote;
    int batches = 0;
    for (std::size_t i = 0; i < recorder.count; ++i) {
        const Told &t = recorder.told[i];
        batches += t.kind == Run::Event::Programmed;
        if (t.ofNote)
            ofNote << word(t.kind, t.outcome, t.programmed.records);
    }

    QVERIFY(queued.size() >= 3);
    QCOMPARE(ofNote, queued);
    const int batchesOfNote = int(queued.filter(QStringLiteral("Programmed:")).size());
    QVERIFY(batchesOfNote >= 1);
    QCOMPARE(batches > batchesOfNote, batchesBetween);
}

// In a one-thread session the listener holds no lock: it may end the run from an event,
// and the chain stops there.
void tst_Session::oneThreadListenerMayFinish()
{
    FakeLink link;
    Run::Session session(link, Threading::OneThread);
    Recorder recorder;
    recorder.finishOn = Run::Event::Erased;
    session.Listen(&recorder);
    session.Arm(Run::Timings{}, Run::Chain::UpgradeVerified, Plan());
    QVERIFY(session.Connect());
    Drive(session, link);
    // The first batch was past the phase check; its answer starts nothing.
    link.Answer(session);
    QCOMPARE(session.CurrentPhase(), Phase::Finished);
    QCOMPARE(recorder.Story(), QStringLiteral("Connected Erased"));
    QCOMPARE(recorder.Count(Run::Event::Programmed), 0);
}

// A shared session raised on one thread while another waits, watches and reads the
// progress, as the window and the one-board command line drive it: every event arrives
// once, in order.
void tst_Session::sharedAcrossThreads()
{
    // Long enough for the two threads to overlap: 20000 batches.
    FakeLink link("records:220000");
    Run::Session session(link, Threading::Shared);
    Recorder recorder;
    session.Listen(&recorder);
    session.Arm(Run::Timings{}, Run::Chain::UpgradeVerifiedUnlessCurrent, Plan());
    QVERIFY(session.Connect());

    std::thread worker([&] { Drive(session, link); });
    const Clock::time_point deadline = Clock::now() + 60s;
    QStringList story;
    std::uint32_t seen = 0;
    bool monotonic = true;
    int programmed = 0;
    bool ended = false;
    // Between events the face reads what the worker writes, as the window's refresh does.
    while (!ended && Clock::now() < deadline) {
        session.Watch(Clock::now());
        const std::uint32_t latest = session.LatestProgress().records;
        monotonic = monotonic && latest >= seen;
        seen = latest;
        if (const std::optional<Run::Event> e = session.WaitEvent(1ms)) {
            if (e->kind() == Run::Event::Programmed)
                ++programmed;
            else
                story << KindName(e->kind());
            ended = e->kind() == Run::Event::Ended;
        }
    }
    worker.join();
    QCOMPARE(story.join(' '), QStringLiteral("Connected Compared Erased Completed Verifying Ended"));
    QCOMPARE(programmed, 101);                        // each whole percentage once
    QCOMPARE(recorder.count, std::size_t(20000 + 6)); // every batch, and the six steps
    QVERIFY(monotonic);
    QCOMPARE(session.LatestProgress().records, 220000u);
}

// Two sessions waiting on their boards; the one not heard from past its phase's limit
// ends as that phase's failure, the other one, heard later, goes on.
void tst_Session::watchdogEndsOnlyItsSession()
{
    QFETCH(Threading, threading);

    Run::Timings timings;
    timings.connect = {10, 100};
    const auto limit = Run::SilenceLimit(Phase::Connecting, timings);
    FakeLink linkA;
    FakeLink linkB;
    Run::Session a(linkA, threading);
    Run::Session b(linkB, threading);
    Recorder recorder;
    a.Listen(&recorder);
    b.Listen(&recorder);
    a.Arm(timings, Run::Chain::Upgrade, Plan());
    b.Arm(timings, Run::Chain::Upgrade, Plan());

    QVERIFY(b.Connect());
    const Clock::time_point bHeard = Clock::now();
    // A is heard strictly later than B.
    while (Clock::now() <= bHeard) {
    }
    QVERIFY(a.Connect());

    QVERIFY(!a.Watch(bHeard + limit));
    QVERIFY(b.Watch(bHeard + limit + 1ns));
    QVERIFY(!a.Watch(bHeard + limit + 1ns));
    QCOMPARE(b.CurrentPhase(), Phase::Finished);
    QCOMPARE(a.CurrentPhase(), Phase::Connecting);
    QCOMPARE(recorder.Story(&b), QStringLiteral("Ended:NoBootInfo"));
    QCOMPARE(recorder.Story(&a), QString());
    if (threading == Threading::Shared) {
        QVERIFY(!a.TakeEvent());
        const std::optional<Run::Event> ended = b.TakeEvent();
        QVERIFY(ended);
        QCOMPARE(ended->phase, Phase::Connecting);
        QVERIFY(ended->As<Run::Step::Ended>().stuckSeconds >= 1);
    }

    // A's board answers; B's late answer starts nothing.
    QVERIFY(linkB.Answer(b));
    QVERIFY(linkA.Answer(a));
    QCOMPARE(recorder.Story(&a), QStringLiteral("Connected"));
    QCOMPARE(recorder.Story(&b), QStringLiteral("Ended:NoBootInfo"));
    QCOMPARE(linkB.Commands(), QStringLiteral("READ_BOOT_INFO"));
    QCOMPARE(a.CurrentPhase(), Phase::Erasing);
}

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
