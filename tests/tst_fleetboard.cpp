// One board's run above its link (BoardRun) over a scripted port, and the fleet's board
// it tells by calls (FleetBoardReporter) against the same board read here from the JSON
// events the run's JSON reporter wrote; the word of each end, alike in JSON, records and
// lines.

#include "BoardPort.h"
#include "BoardResult.h"
#include "BoardRun.h"
#include "CliOptions.h"
#include "Console.h"
#include "FleetBoard.h"
#include "FleetBoardReporter.h"
#include "JsonLine.h"
#include "JsonReporter.h"
#include "RecordFiles.h"
#include "RecordReporter.h"
#include "EventNames.h"
#include "ResultWord.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

constexpr std::uint32_t RECORDS = 200;
constexpr std::uint32_t BYTES_PER_RECORD = 16;
constexpr std::uint16_t FILE_CRC = 0x5D3A;

// The last of the 200 records carries no data. dataRecords is 199, and bytesAfter holds one entry
// for each count of records done, from 0 through 200. Each entry is min(k, 199) × 16, so it climbs
// 16 bytes a record to 199 × 16 = 3184 at k = 199, and k = 200 repeats that figure. crcLength is
// this same 3184.
FirmwareFigures Figures()
{
    FirmwareFigures f;
    f.records = RECORDS;
    f.dataRecords = RECORDS - 1;
    f.dataBytes = std::uint64_t(RECORDS - 1) * BYTES_PER_RECORD;
    for (std::uint32_t k = 0; k <= RECORDS; ++k)
        f.bytesAfter.push_back(std::uint64_t(std::min(k, RECORDS - 1)) * BYTES_PER_RECORD);
    f.crcStart = 0x9D000000;
    f.crcLength = std::uint32_t(f.dataBytes);
    f.crc = FILE_CRC;
    f.fileBytes = 9000;
    return f;
}

// The CRC range comes from Figures(), so the run's CrcPlan and every Verify call in the script
// check the same start, length and expected CRC.
FlashRange Range()
{
    const FirmwareFigures f = Figures();
    return {f.crcStart, f.crcLength, f.crc};
}

// A step of a script: an event of the run's, a stop signal given to it there, or a tick
// with the port's latest figures at `latest` records and, when `stuck`, the watchdog
// ending the attempt after that many seconds of silence.
struct Step
{
    // Empty for stops and ticks; when set, the step is fed to the run as an event.
    std::optional<Run::Event> event;
    // A signal number; zero means the step is not a stop.
    int stop = 0;
    bool tick = false;
    // Read only when `tick` is set; it becomes the port's LatestRecords answer before OnTick.
    std::uint32_t latest = 0;
    int stuck = 0;
};
using Attempt = QList<Step>;
using Script = QList<Attempt>;

// Each Run::Step value converts to a Run::Event on the way in; the phase is stamped on it, and the
// Step's other fields keep their defaults, so it is a plain event step.
Step At(Run::Phase phase, Run::Event event)
{
    event.phase = phase;
    return {event, 0};
}

Step Connected()
{
    return At(Run::Phase::Connecting, Run::Step::Connected{1, 2});
}
Step Erased()
{
    return At(Run::Phase::Erasing, Run::Step::Erased{});
}
Step Programmed(std::uint32_t records)
{
    return At(Run::Phase::Programming, Run::Step::Programmed{records, RECORDS});
}
Step Completed()
{
    return At(Run::Phase::Programming, Run::Step::Completed{});
}
Step Verifying()
{
    return At(Run::Phase::Programming, Run::Step::Verifying{});
}
Step Compared(std::optional<USHORT> crc)
{
    return At(Run::Phase::Comparing, Run::Step::Compared{Verify(Range(), crc, 4)});
}
// The verification is filled only when `asked`; otherwise `crc` is ignored and the end carries
// none.
Step Ended(Run::Phase phase, Outcome outcome, std::optional<USHORT> crc = std::nullopt, bool asked = false)
{
    Run::Step::Ended end{outcome, std::nullopt, 0};
    if (asked)
        end.verification = Verify(Range(), crc, 4);
    return At(phase, end);
}
Step Stop(int signal)
{
    return {std::nullopt, signal};
}
Step Tick(std::uint32_t latest, int stuck = 0)
{
    return {std::nullopt, 0, true, latest, stuck};
}

// Programmed through to the last record, then the last batch's completion.
Attempt Programming()
{
    // The last Programmed reaches RECORDS, so a board that follows the script shows 100 percent.
    return {Erased(), Programmed(50), Programmed(100), Programmed(150), Programmed(RECORDS), Completed()};
}

// The end's CRC is FILE_CRC, the one Range() expects, so the verification matches.
Attempt Verified()
{
    return Attempt{Connected()} + Programming()
           + Attempt{Verifying(), Ended(Run::Phase::Verifying, Outcome::Verified, FILE_CRC, true)};
}

// The board as a reader of the JSON events sees it: the stage, version, progress and
// attempts from the events on the way, the end from the one with a "status".
// `comparesFirst`: READ_CRC is asked after connecting (--compare, --skip-current).
void ReadJson(FleetBoard &b, const QJsonObject &event, qint64 nowMs, bool comparesFirst)
{
    // Once the board is Done, later events leave it untouched, which the test relies on after the
    // run's end.
    if (b.stage == FleetBoard::Stage::Done)
        return;
    const QString name = event.value(EventField::Event).toString();
    // Only the final event carries a numeric status; its event name becomes the board's result
    // word through End.
    if (event.value(EventField::Status).isDouble()) {
        b.End(name, event.value(EventField::Status).toInt(), event.value(EventField::Reason).toString(), nowMs);
        if (event.value(EventField::Crc).isDouble())
            b.crc = event.value(EventField::Crc).toInt();
        if (event.value(EventField::Slices).isDouble())
            b.slices = event.value(EventField::Slices).toInt();
        // The mac is taken even when absent, which leaves an empty string, unlike the optional
        // numeric fields kept only when present.
        b.mac = event.value(EventField::Mac).toString();
        if (event.value(EventField::Attempts).isDouble())
            b.attempts = event.value(EventField::Attempts).toInt();
    } else if (name == EventName::Connected) {
        b.version = event.value(EventField::Version).toString();
        // With --compare or --skip-current, the board compares before it erases, so connecting
        // leads to Comparing.
        b.stage = comparesFirst ? FleetBoard::Stage::Comparing : FleetBoard::Stage::Erasing;
    } else if (name == EventName::Compared) {
        b.stage = FleetBoard::Stage::Erasing;
    } else if (name == EventName::Retrying) {
        b.stage = FleetBoard::Stage::Connecting;
        b.percent = 0;
        b.bytes = 0;
        b.erasedMs = -1;
        // The next attempt is one past the event's attempt number; when that field is missing, the
        // board's own count stands in, so 1 becomes 2.
        b.attempts = event.value(EventField::Attempt).toInt(b.attempts) + 1;
    } else if (name == EventName::Erased) {
        b.stage = FleetBoard::Stage::Programming;
        b.erasedMs = nowMs;
    } else if (name == EventName::Progress) {
        b.percent = event.value(EventField::Percent).toDouble();
        b.bytes = qint64(event.value(EventField::Bytes).toDouble());
        b.totalBytes = qint64(event.value(EventField::TotalBytes).toDouble());
    } else if (name == EventName::Verifying) {
        b.stage = FleetBoard::Stage::Verifying;
    }
}

// A port that does what it is told and counts it; its events come from the script.
class ScriptPort : public BoardPort
{
public:
    // The comma operator counts the call and still answers true, so every open succeeds.
    bool Open(const std::string &, unsigned) override { return ++opened, true; }
    void Arm(const Run::Timings &, Run::Chain chain, const CrcPlan &) override
    {
        ++armed;
        chains << int(chain);
        // Each new attempt starts its record figure from zero, as a fresh attempt should.
        latest = 0;
    }
    bool Connect() override { return ++connected, true; }
    void Finish() override { ++finished; }
    void Close() override { ++closed; }
    std::optional<Run::Event> TakeEvent() override
    {
        if (queued.isEmpty())
            return std::nullopt;
        return queued.takeFirst();
    }
    std::uint32_t LatestRecords() override { return latest; }
    void Tries(int *sent, int *tries) override { *sent = *tries = 0; }
    // The watchdog's end waits in the queue, as the shared run's does.
    bool Watch(Clock::time_point) override
    {
        if (!stuck)
            return false;
        queued << *stuck;
        stuck.reset();
        return true;
    }
    bool Jump() override { return ++jumps, true; }
    LinkCounters Counters() override { return {}; }

    // The counters are compared with the expected attempts after the run: one open, arm, connect
    // and close per attempt.
    int opened = 0, armed = 0, connected = 0, finished = 0, closed = 0, jumps = 0;
    QList<int> chains;
    std::uint32_t latest = 0;
    // Set by a stuck tick step; it becomes the timeout end with that many seconds of silence.
    std::optional<Run::Event> stuck; // the watchdog ends the attempt with it at the next Watch
    QList<Run::Event> queued;
};

// Console output into memory, read line by line as it comes.
class MemoryOut
{
public:
    // open_memstream grows a heap buffer as the console writes; data_ and size_ are only current
    // after a flush or close.
    MemoryOut() { file_ = open_memstream(&data_, &size_); }
    ~MemoryOut()
    {
        // The stream must be closed before the buffer is freed, since closing is what finalises
        // data_.
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE *file() { return file_; }
    // The lines written since the last call.
    QList<QByteArray> NewLines()
    {
        // The flush brings data_ and size_ up to date with everything written so far.
        std::fflush(file_);
        const QByteArray all = QByteArray(data_, int(size_));
        // Only complete lines count. With "a\nb" written, end is 2 and "a" is returned. When "\n"
        // follows, end is 4, and the part from read_ = 2 gives "b".
        const int end = all.lastIndexOf('\n') + 1;
        QList<QByteArray> lines = all.mid(read_, end - read_).split('\n');
        // Splitting on a trailing newline leaves empty pieces; dropping them returns only real
        // lines.
        lines.removeAll(QByteArray());
        read_ = std::max(read_, end);
        return lines;
    }

private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE *file_ = nullptr;
    int read_ = 0;
};

// Both boards start from this same state, so any difference between them comes from what each one
// was told afterwards.
FleetBoard NewBoard()
{
    FleetBoard b;
    b.address = BoardAddress{"127.33.0.9", 6234};
    b.started = true;
    b.startedMs = 0;
    b.stage = FleetBoard::Stage::Connecting;
    // The fleet counts the first attempt before any event, so a board that is never retried stays
    // at 1.
    b.attempts = 1; // as the fleet starts a board
    return b;
}

// The fields a fleet shows and records of a board, for a message where two differ.
QString Shown(const FleetBoard &b)
{
    // The millisecond fields are left out, so the two boards may be stamped at different clock
    // readings and still agree.
    return QString("stage %1 version %2 percent %3 bytes %4/%5 result %6 status %7 reason '%8' crc %9 slices %10 "
                   "attempts %11 mac '%12'")
        .arg(int(b.stage))
        .arg(b.version)
        .arg(b.percent)
        .arg(b.bytes)
        .arg(b.totalBytes)
        .arg(b.result)
        .arg(b.status)
        .arg(b.reason)
        .arg(CrcText(b.crc))
        .arg(b.slices ? QString::number(*b.slices) : QString("-"))
        .arg(b.attempts)
        .arg(b.mac);
}

// Rows build this by aggregate order. Options{false, false, true, false, 3}, for example, keeps
// verify, leaves jump off and allows 3 attempts.
struct Options
{
    bool compare = false;
    bool skipCurrent = false;
    bool verify = true;
    bool jump = false;
    int attempts = 1;
};

CliOptions CliOptionsOf(const Options &o)
{
    CliOptions options;
    options.file = "fw.hex";
    // This is the same address NewBoard gives the boards.
    options.ip = "127.33.0.9";
    options.compare = o.compare;
    options.skipCurrent = o.skipCurrent;
    options.verify = o.verify;
    options.jump = o.jump;
    options.attempts = o.attempts;
    return options;
}

} // namespace

// QFETCH and the data columns need these types registered as metatypes.
Q_DECLARE_METATYPE(Options)
Q_DECLARE_METATYPE(Script)

class tst_FleetBoard : public QObject
{
    Q_OBJECT

private slots:
    void toldAsByJson_data();
    void toldAsByJson();
    void resultWords_data();
    void resultWords();
};

void tst_FleetBoard::toldAsByJson_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("status");
    // The number of attempts the run reports; the port must also be opened, armed, connected and
    // closed that many times.
    QTest::addColumn<int>("attempts"); // opened and closed, one each
    QTest::addColumn<int>("percent");  // shown at the end

    // This attempt fails after Programmed(records) with no answer, giving status 4 and a percent
    // of records out of 200: 70 gives 35 and 120 gives 60.
    const auto programmedTo = [](std::uint32_t records) {
        return Attempt{Connected(), Erased(), Programmed(50), Programmed(records),
                       Ended(Run::Phase::Programming, Outcome::ProgramUnanswered)};
    };

    QTest::newRow("verified") << Options{} << Script{Verified()} << "verified" << 0 << 1 << 100;
    // The third field is verify, so this row programs without verifying and ends Upgraded.
    QTest::newRow("--no-verify") << Options{false, false, false}
                                 << Script{Attempt{Connected()} + Programming()
                                           + Attempt{Ended(Run::Phase::Programming, Outcome::Upgraded)}}
                                 << "upgraded" << 0 << 1 << 100;
    QTest::newRow("--jump") << Options{false, false, true, true} << Script{Verified()} << "jumped" << 0 << 1 << 100;
    // This failure comes before any programming, so nothing moves the percent from 0; status is 3.
    QTest::newRow("failed at connect") << Options{} << Script{{Ended(Run::Phase::Connecting, Outcome::NoBootInfo)}}
                                       << "failed" << 3 << 1 << 0;
    QTest::newRow("failed mid-program") << Options{} << Script{programmedTo(70)} << "failed" << 4 << 1 << 35;
    // The figures move between the events, and the watchdog ends a quiet attempt.
    QTest::newRow("stuck mid-program") << Options{}
                                       << Script{{Connected(), Erased(), Programmed(50), Tick(50), Tick(130),
                                                  Tick(130, 7)}}
                                       << "failed" << 4 << 1 << 65;
    QTest::newRow("another CRC") << Options{}
                                 << Script{Attempt{Connected()} + Programming()
                                           + Attempt{Verifying(),
                                                     Ended(Run::Phase::Verifying, Outcome::CrcDiffers, 0x1234, true)}}
                                 << "failed" << 5 << 1 << 100;
    // Options{false, true} sets only skipCurrent; an image whose CRC already matches ends
    // Unchanged before erasing, so the percent stays 0.
    QTest::newRow("unchanged by --skip-current")
        << Options{false, true}
        << Script{{Connected(), Ended(Run::Phase::Comparing, Outcome::Unchanged, FILE_CRC, true)}} << "unchanged" << 0
        << 1 << 0;
    QTest::newRow("--skip-current, another image")
        << Options{false, true}
        << Script{Attempt{Connected(), Compared(0x1111)} + Programming()
                  + Attempt{Verifying(), Ended(Run::Phase::Verifying, Outcome::Verified, FILE_CRC, true)}}
        << "verified" << 0 << 1 << 100;
    QTest::newRow("compare matches") << Options{true}
                                     << Script{{Connected(),
                                                Ended(Run::Phase::Comparing, Outcome::Matches, FILE_CRC, true)}}
                                     << "matches" << 0 << 1 << 0;
    QTest::newRow("compare differs") << Options{true}
                                     << Script{{Connected(),
                                                Ended(Run::Phase::Comparing, Outcome::Differs, 0x1234, true)}}
                                     << "differs" << 5 << 1 << 0;
    QTest::newRow("compare, no CRC") << Options{true}
                                     << Script{{Connected(), Ended(Run::Phase::Comparing, Outcome::NothingCompared,
                                                                   std::nullopt, true)}}
                                     << "failed" << 5 << 1 << 0;
    // Only two of the three allowed attempts are used: the first fails at 120 records, and the
    // retry's full programming shows 100.
    QTest::newRow("retried then verified") << Options{false, false, true, false, 3}
                                           << Script{programmedTo(120), Verified()} << "verified" << 0 << 2 << 100;
    QTest::newRow("every attempt failed")
        << Options{false, false, true, false, 2}
        << Script{programmedTo(120), {Ended(Run::Phase::Connecting, Outcome::NoBootInfo)}} << "failed" << 3 << 2 << 0;
    // For interrupted runs, the status is 128 plus the signal number: SIGTERM 15 gives 143, SIGINT
    // 2 gives 130 and SIGHUP 1 gives 129. Programmed(50) leaves 25 percent.
    QTest::newRow("interrupted mid-program")
        << Options{} << Script{{Connected(), Erased(), Programmed(50), Stop(SIGTERM)}} << "interrupted" << 143 << 1
        << 25;
    // The stop is the whole second attempt, so the loop does not start it; the attempt count stays
    // 1, and the retry's reset leaves 0 percent.
    QTest::newRow("interrupted between attempts")
        << Options{false, false, true, false, 3}
        << Script{{Ended(Run::Phase::Connecting, Outcome::NoBootInfo)}, {Stop(SIGINT)}} << "interrupted" << 130 << 1
        << 0;
    // The retry is started and reaches 50 records before the stop, so the count is 2 and the
    // percent is 25.
    QTest::newRow("interrupted in the second attempt")
        << Options{false, false, true, false, 3}
        << Script{programmedTo(120), {Connected(), Erased(), Programmed(50), Stop(SIGHUP)}} << "interrupted" << 129 << 2
        << 25;
}

// From one run's calls, the board the JSON tells and the board the calls tell are the
// same after every step; and the run reaches its end through its port attempt by attempt.
void tst_FleetBoard::toldAsByJson()
{
    QFETCH(Options, options);
    QFETCH(Script, script);
    QFETCH(QString, result);
    QFETCH(int, status);
    QFETCH(int, attempts);
    QFETCH(int, percent);

    const CliOptions cli = CliOptionsOf(options);
    const FirmwareFigures figures = Figures();
    // The CRC plan's range matches the figures' range, which the scripted verifications also use.
    const CrcPlan plan{Range(), {}};
    QElapsedTimer clock;
    clock.start();
    MemoryOut out;
    // The JSON reporter writes into memory, so the test can read its events back line by line.
    Console console(false, out.file(), stderr);
    FleetBoard byJson = NewBoard();
    FleetBoard byCalls = NewBoard();
    Reporters reporters;
    reporters.Add(std::make_unique<JsonReporter>(console));
    // Both reporters hear the same calls: one writes JSON that ReadJson replays into byJson, and
    // the other updates byCalls directly.
    reporters.Add(std::make_unique<FleetBoardReporter>(byCalls, clock));
    ScriptPort port;
    BoardRun run(cli, figures, plan, port, reporters);
    // The test expects this to fire before each following attempt; the final end is not counted.
    int attemptsEnded = 0;
    run.OnAttemptEnded([&] { ++attemptsEnded; });

    // Takes the JSON written so far; empty when the two boards agree, else how they differ.
    const auto agree = [&](const QString &where) {
        for (const QByteArray &line : out.NewLines())
            ReadJson(byJson, QJsonDocument::fromJson(line).object(), clock.elapsed(), cli.compare || cli.skipCurrent);
        const QString json = Shown(byJson);
        const QString calls = Shown(byCalls);
        return json == calls ? QString() : where + ":\n  by JSON  " + json + "\n  by calls " + calls;
    };
// A macro is used so QVERIFY2 returns from the test function itself, not from a lambda.
#define AGREE(where)                                                                                                   \
    do {                                                                                                               \
        const QString differ = agree(where);                                                                           \
        QVERIFY2(differ.isEmpty(), qPrintable(differ));                                                                \
    } while (false)

    run.Start();
    AGREE("started");
    for (int a = 0; a < script.size(); ++a) {
        if (a > 0) {
            QVERIFY2(run.Between(), "another attempt is due");
            QCOMPARE(attemptsEnded, a);
            // A script attempt that opens with a stop interrupts the run between attempts, so it
            // is not started.
            if (script[a].first().stop == 0) {
                run.Start();
                AGREE(QString("attempt %1 started").arg(a + 1));
            }
        }
        for (int s = 0; s < script[a].size(); ++s) {
            const Step &step = script[a][s];
            if (step.stop) {
                run.Stop(step.stop);
            } else if (step.tick) {
                // The run reads the record figure through LatestRecords during the tick, so it
                // must be set first.
                port.latest = step.latest;
                if (step.stuck) {
                    // The end comes from the watchdog, so it is queued on the port, and its phase
                    // is set to Programming as the scripted ends are.
                    Run::Event end = Run::Step::Ended{Outcome::ProgramUnanswered, std::nullopt, step.stuck};
                    end.phase = Run::Phase::Programming;
                    port.stuck = end;
                }
                run.OnTick(BoardPort::Clock::now());
            } else {
                // The port's figure keeps pace with the Programmed events, so a tick after one
                // reads the same count.
                if (step.event->kind() == Run::Event::Programmed)
                    port.latest = step.event->As<Run::Step::Programmed>().records;
                run.OnEvent(*step.event);
            }
            AGREE(QString("attempt %1, step %2").arg(a + 1).arg(s + 1));
        }
    }
    // Every script ends the run, whether by its last event, a watchdog end or a stop.
    QVERIFY2(run.Ended(), "the script ends the run");
    // Nothing after the end changes it.
    run.Stop(SIGTERM);
    run.OnEvent(Ended(Run::Phase::Verifying, Outcome::Verified, FILE_CRC, true).event.value());
    AGREE("after the end");
#undef AGREE
    QVERIFY(out.NewLines().isEmpty());

    QCOMPARE(byCalls.result, result);
    QVERIFY(port.queued.isEmpty());
    QCOMPARE(byCalls.percent, double(percent));
    QCOMPARE(byCalls.status, status);
    QCOMPARE(run.Result().attempts, attempts);
    QCOMPARE(byCalls.attempts, attempts);
    QCOMPARE(port.opened, attempts);
    QCOMPARE(port.armed, attempts);
    QCOMPARE(port.connected, attempts);
    QCOMPARE(port.closed, attempts);
    QCOMPARE(attemptsEnded, script.size() - 1);
    // Finish is expected only when a stop lands inside a running attempt, that is, after other
    // steps of that attempt; a stop between attempts or a normal end expects none.
    QCOMPARE(port.finished, int(result == "interrupted" && script.last().size() > 1));
    // The port is told to jump only when --jump is given.
    QCOMPARE(port.jumps, int(options.jump));
}

void tst_FleetBoard::resultWords_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("jumped");
    QTest::addColumn<QString>("word");

    // Each row names an outcome, whether the board jumped, and the one word all four outputs must
    // use for that pair.
    const auto row = [](const char *name, Outcome outcome, bool jumped, const char *word) {
        QTest::newRow(name) << int(outcome) << jumped << QString(word);
    };
    row("upgraded", Outcome::Upgraded, false, "upgraded");
    row("upgraded, jumped", Outcome::Upgraded, true, "jumped");
    row("verified", Outcome::Verified, false, "verified");
    row("verified, jumped", Outcome::Verified, true, "jumped");
    row("unchanged", Outcome::Unchanged, false, "unchanged");
    // A jump does not change an unchanged board's word; only Upgraded and Verified become
    // "jumped".
    row("unchanged, jumped", Outcome::Unchanged, true, "unchanged");
    row("checked", Outcome::Checked, false, "checked");
    row("usage error", Outcome::UsageError, false, "failed");
    row("file refused", Outcome::FileRefused, false, "failed");
    row("no socket", Outcome::NoSocket, false, "failed");
    row("no boot info", Outcome::NoBootInfo, false, "failed");
    row("erase unanswered", Outcome::EraseUnanswered, false, "failed");
    row("program unanswered", Outcome::ProgramUnanswered, false, "failed");
    row("CRC unanswered", Outcome::CrcUnanswered, false, "failed");
    row("CRC not built", Outcome::CrcNotBuilt, false, "failed");
    row("CRC differs", Outcome::CrcDiffers, false, "failed");
    row("CRC not reported", Outcome::CrcNotReported, false, "failed");
    row("jump not sent", Outcome::JumpNotSent, false, "failed");
    row("interrupted", Outcome::Interrupted, false, "interrupted");
    row("matches", Outcome::Matches, false, "matches");
    row("differs", Outcome::Differs, false, "differs");
    row("nothing compared", Outcome::NothingCompared, false, "failed");
    row("records unwritable", Outcome::RecordsUnwritable, false, "failed");
}

// Each end has its word, and the final JSON event, the record, the fleet's board and the
// station's line all use it.
void tst_FleetBoard::resultWords()
{
    QFETCH(int, outcome);
    QFETCH(bool, jumped);
    QFETCH(QString, word);

    RunResult r;
    r.outcome = Outcome(outcome);
    r.jumped = jumped;
    r.where = "127.33.0.9:6234";
    r.attempts = 1;
    // The signal is set on every row; only the interrupted end's output can depend on it.
    r.signal = SIGINT;
    const bool differs = r.outcome == Outcome::Differs || r.outcome == Outcome::CrcDiffers;
    // Every outcome except Upgraded and NoBootInfo gets a verification. Its CRC is 0x1234 for
    // Differs and CrcDiffers and FILE_CRC for the others, so each verification agrees with its
    // end.
    if (r.outcome != Outcome::Upgraded && r.outcome != Outcome::NoBootInfo)
        r.verification = Verify(Range(), differs ? USHORT(0x1234) : FILE_CRC, 4);
    QCOMPARE(QString(ResultWordOf(r)), word);

    MemoryOut out;
    Console console(false, out.file(), stderr);
    // A temporary reporter writes the final event for this result straight into memory.
    JsonReporter(console).Finished(r);
    const QList<QByteArray> lines = out.NewLines();
    // --check's final event is its "checked", written with the figures, not at the end.
    if (r.outcome != Outcome::Checked) {
        QCOMPARE(lines.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(lines.first()).object().value("event").toString(), word);
    }

    QElapsedTimer clock;
    clock.start();
    FleetBoard board = NewBoard();
    FleetBoardReporter(board, clock).Finished(r);
    QCOMPARE(board.result, word);
    // The station's line starts with the address, then the word, then an opening parenthesis.
    QVERIFY2(ResultLine(board).startsWith("127.33.0.9:6234 " + word + " ("), qPrintable(ResultLine(board)));
    // Each word belongs to one of four kinds: unchanged, interrupted, upgraded (for upgraded,
    // verified and jumped), and failed for every other word, including matches, differs and
    // checked.
    const ResultKind kind = word == "unchanged"                                            ? ResultKind::Unchanged
                            : word == "interrupted"                                        ? ResultKind::Interrupted
                            : word == "upgraded" || word == "verified" || word == "jumped" ? ResultKind::Upgraded
                                                                                           : ResultKind::Failed;
    QCOMPARE(int(KindOf(board.result)), int(kind));

    // Records are written of the runs that reached a board.
    const bool recorded = r.outcome != Outcome::UsageError && r.outcome != Outcome::FileRefused
                          && r.outcome != Outcome::Checked && r.outcome != Outcome::RecordsUnwritable;
    if (recorded) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RecordOptions files;
        files.report = dir.filePath("report.jsonl");
        files.reportPath = QFile::encodeName(files.report);
        RecordFiles records;
        QString error;
        QVERIFY2(records.Open(files, "ostrelin.flash", "fw.hex", error), qPrintable(error));
        RecordReporter(records, "fw.hex", console).Finished(r);
        QFile report(files.report);
        QVERIFY(report.open(QIODevice::ReadOnly));
        // The report holds exactly one JSON line; trimming drops the final newline, so splitting
        // does not leave an empty entry.
        const QList<QByteArray> written = report.readAll().trimmed().split('\n');
        QCOMPARE(written.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(written.first()).object().value("result").toString(), word);
    }
}

QTEST_GUILESS_MAIN(tst_FleetBoard)
#include "tst_fleetboard.moc"
