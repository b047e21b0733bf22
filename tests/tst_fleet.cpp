// ostrelin-cli with several boards: the board list and the fleet's status as pure
// functions, then the real program against several simulated boards on
// loopback, one address each, with their transcripts and dumps. Boards of a test
// function are TestAddress(N, FLEET_SUBNET) from the function's own block of ten.
#include "BoardList.h"
#include "CliProcess.h"
#include "Crc.h"
#include "Firmware.h"
#include "FleetBoard.h"
#include "HexImage.h"
#include "SimProcess.h"
#include "TestNet.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const quint32 FLASH_AT = 0x1D000000;
// The fleet's own part of the run's addresses, TestAddress(N, FLEET_SUBNET): its
// simulators never share an address with another test's running beside it.
const int FLEET_SUBNET = 10;

// The third octet of the later test functions' boards, clear of every other suite's.
const int OWN_SUBNET = 20;

// A fleet run gets twice the time of a single one before it counts as hung.
const CliOptions FLEET_RUN{120000};

// The host's requests in a transcript, fences left out.
QStringList Commands(const QList<TranscriptEntry> &entries, int from = 0)
{
    QStringList out;
    for (int i = from; i < entries.size(); ++i) {
        if (entries[i].command != "-")
            out << entries[i].command;
    }
    return out;
}

QJsonObject SummaryOf(const QList<QJsonObject> &events)
{
    return events.isEmpty() || events.last().value("event") != "summary" ? QJsonObject() : events.last();
}

QMap<QString, QJsonObject> SummaryBoards(const QJsonObject &summary)
{
    QMap<QString, QJsonObject> boards;
    for (const QJsonValue &v : summary.value("boards").toArray())
        boards.insert(v.toObject().value("board").toString(), v.toObject());
    return boards;
}

// The CRC that READ_CRC checks for a file: its range from the lowest data address
// rounded down to 4 to the highest plus its low two bits, 0xFF in the gaps.
quint16 CalculateCrcOf(const HexImage &image)
{
    const quint32 start = image.bytes.begin()->first & ~3u;
    const quint32 high = image.bytes.rbegin()->first + 1;
    const quint32 end = high + (high & 3u);
    QByteArray flash(int(end - start), char(0xFF));
    for (const auto &[address, value] : image.bytes)
        flash[int(address - start)] = char(value);
    return CalculateCrc(flash.constData(), quint32(flash.size()));
}

QString Board(const SimProcess &sim)
{
    return sim.address() + ":6234";
}

// The simulators of one test, started together, stopped by their destructors.
using Sims = std::vector<std::unique_ptr<SimProcess>>;

bool StartSims(Sims &sims, const QList<QStringList> &arguments, QString &error)
{
    for (const QStringList &a : arguments) {
        sims.push_back(std::make_unique<SimProcess>(a));
        if (!sims.back()->start()) {
            error = sims.back()->errorString();
            return false;
        }
    }
    return true;
}

QStringList IpArguments(const Sims &sims)
{
    QStringList out;
    for (const auto &s : sims)
        out << "--ip" << s->address();
    return out;
}

// The fleet's direct children, from the kernel's list.
QList<qint64> ChildrenOf(qint64 pid)
{
    QList<qint64> out;
    QFile file(QString("/proc/%1/task/%1/children").arg(pid));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &p : file.readAll().simplified().split(' '))
            if (!p.isEmpty())
                out << p.toLongLong();
    }
    return out;
}

// A fleet run as a child of the test, read while it runs.
class LiveFleet
{
public:
    explicit LiveFleet(const QStringList &arguments, const QString &program = CliProgram())
    {
        process_.start(program, arguments);
    }
    ~LiveFleet()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess &process() { return process_; }
    QList<QJsonObject> events()
    {
        out_ += process_.readAllStandardOutput();
        QString error;
        return JsonLines(out_.left(out_.lastIndexOf('\n') + 1), error);
    }
    QByteArray out()
    {
        out_ += process_.readAllStandardOutput();
        return out_;
    }
    // Every one of `boards` has a line "BOARD: TEXT" on standard error.
    bool allNoted(const QStringList &boards, const QString &text)
    {
        err_ += process_.readAllStandardError();
        const QStringList lines = QString::fromUtf8(err_).split('\n');
        return std::all_of(boards.begin(), boards.end(),
                           [&](const QString &b) { return lines.contains(b + ": " + text); });
    }
    // Every one of `boards` has reported programming.
    bool allProgramming(const QStringList &boards)
    {
        const QList<QJsonObject> all = events();
        return std::all_of(boards.begin(), boards.end(), [&](const QString &b) {
            return std::any_of(all.begin(), all.end(), [&](const QJsonObject &e) {
                return e.value("board") == b && e.value("event") == "progress";
            });
        });
    }

private:
    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

// The program under test through `sh`, with the file's name made by printf from `name`
// (%b escapes): QProcess's arguments cannot carry a name that is not UTF-8.
QStringList ThroughShell(const QString &name, const QStringList &arguments)
{
    return QStringList{"-c", R"(name=$(printf '%b' "$1"); shift; exec "$@" "$name")", "sh", name, CliProgram()}
           + arguments;
}

// A file written under a name given as raw bytes, removed by the destructor (QTemporaryDir
// cannot remove a name it cannot decode).
struct RawFile
{
    QByteArray path;
    ~RawFile() { std::remove(path.constData()); }
    bool write(const QByteArray &content) const
    {
        std::FILE *out = std::fopen(path.constData(), "wb");
        const bool written =
            out && std::fwrite(content.constData(), 1, size_t(content.size()), out) == size_t(content.size());
        return out && std::fclose(out) == 0 && written;
    }
};

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_Fleet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boardList_data();
    void boardList();
    void fleetStatus_data();
    void fleetStatus();
    void eightBoards();
    void nothingSent_data();
    void nothingSent();
    void jobsAtATime();
    void compare_data();
    void compare();
    void interrupted_data();
    void interrupted();
    void oneBoardFails_data();
    void oneBoardFails();
    void manyBoardsOneProcess();
    void descriptorLimit();
    void traceNamesTheBoard_data();
    void traceNamesTheBoard();
    void wrapperStops_data();
    void wrapperStops();
    void oneBoardAsBefore_data();
    void oneBoardAsBefore();
    void snapshotToEveryBoard_data();
    void snapshotToEveryBoard();
    void slowBoardsKeepWorking_data();
    void slowBoardsKeepWorking();
    void longSilentPhase_data();
    void longSilentPhase();
    void boardsFilesAddUp();
    void attemptsAndUnchanged();

private:
    QString file(const QString &name) const { return dir_->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir_;
    HexImage small_;
    HexImage medium_;
};

void tst_Fleet::initTestCase()
{
    QVERIFY2(QFileInfo(CliProgram()).isExecutable(), qPrintable(CliProgram()));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QString path;
    QString error;
    QVERIFY2(
        MakeFirmware(dir_->path(), "small.hex", FirmwareBytes(4096, 11), FLASH_AT, HexProducer::Objcopy, &path, &error),
        qPrintable(error));
    QVERIFY2(
        MakeFirmware(dir_->path(), "other.hex", FirmwareBytes(4096, 12), FLASH_AT, HexProducer::Objcopy, &path, &error),
        qPrintable(error));
    QVERIFY2(MakeFirmware(dir_->path(), "medium.hex", FirmwareBytes(24 * 1024, 13), FLASH_AT, HexProducer::SrecCat,
                          &path, &error),
             qPrintable(error));
    QVERIFY2(MakeFirmware(dir_->path(), "medium-other.hex", FirmwareBytes(24 * 1024, 14), FLASH_AT,
                          HexProducer::SrecCat, &path, &error),
             qPrintable(error));
    // 300000 records of one byte each: a whole percent is 273 batches.
    QVERIFY2(MakeFirmware(dir_->path(), "slow.hex", FirmwareBytes(300000, 15), FLASH_AT, HexProducer::SrecCat, &path,
                          &error, 1),
             qPrintable(error));
    QVERIFY2(ReadHexImage(file("small.hex"), small_, &error), qPrintable(error));
    QVERIFY2(ReadHexImage(file("medium.hex"), medium_, &error), qPrintable(error));

    // The small file with one checksum broken on its third line.
    QFile good(file("small.hex"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = good.readAll().split('\n');
    QVERIFY(lines.size() > 3);
    lines[2].replace(lines[2].indexOf(':') + 9, 1, lines[2].at(9) == '0' ? "1" : "0");
    QFile bad(file("bad.hex"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(lines.join('\n'));
}

// --ip values and a --boards text become the boards of the run, or one clear refusal.
void tst_Fleet::boardList_data()
{
    QTest::addColumn<QStringList>("ips");
    QTest::addColumn<QString>("boardsText");   // empty: no --boards
    QTest::addColumn<QStringList>("expected"); // ip:port each, in order
    QTest::addColumn<QString>("error");        // the refusal's start, or empty

    QTest::newRow("one address") << QStringList{"127.10.0.7"} << QString() << QStringList{"127.10.0.7:6234"} << "";
    QTest::newRow("several") << QStringList{"127.10.0.7", "127.10.0.9"} << QString()
                             << QStringList{"127.10.0.7:6234", "127.10.0.9:6234"} << "";
    QTest::newRow("range") << QStringList{"127.168.50.10-13"} << QString()
                           << QStringList{"127.168.50.10:6234", "127.168.50.11:6234", "127.168.50.12:6234",
                                          "127.168.50.13:6234"}
                           << "";
    QTest::newRow("range of one") << QStringList{"127.10.0.5-5"} << QString() << QStringList{"127.10.0.5:6234"} << "";
    QTest::newRow("range to 255") << QStringList{"255.255.255.254-255"} << QString()
                                  << QStringList{"255.255.255.254:6234", "255.255.255.255:6234"} << "";
    QTest::newRow("range reversed") << QStringList{"127.10.0.9-3"} << QString() << QStringList{}
                                    << "--ip 127.10.0.9-3: not an IPv4 address";
    QTest::newRow("range past 255") << QStringList{"127.10.0.250-256"} << QString() << QStringList{}
                                    << "--ip 127.10.0.250-256: not an IPv4 address";
    QTest::newRow("range end padded") << QStringList{"127.10.0.1-09"} << QString() << QStringList{}
                                      << "--ip 127.10.0.1-09: not an IPv4 address";
    QTest::newRow("range of addresses") << QStringList{"127.10.0.1-127.10.0.5"} << QString() << QStringList{}
                                        << "--ip 127.10.0.1-127.10.0.5: not an IPv4 address";
    QTest::newRow("shortened") << QStringList{"127.1"} << QString() << QStringList{}
                               << "--ip 127.1: not an IPv4 address";
    QTest::newRow("octal") << QStringList{"127.10.0.010"} << QString() << QStringList{}
                           << "--ip 127.10.0.010: not an IPv4 address";
    QTest::newRow("file: comments, blanks, ports, CRLF")
        << QStringList{} << "# line 3\r\n\n127.10.0.1\r\n  127.10.0.2:7000   # bench 2\n\n"
        << QStringList{"127.10.0.1:6234", "127.10.0.2:7000"} << "";
    QTest::newRow("ip and file, in that order") << QStringList{"127.10.0.9"} << "127.10.0.1\n"
                                                << QStringList{"127.10.0.9:6234", "127.10.0.1:6234"} << "";
    QTest::newRow("file: port zero") << QStringList{} << "127.10.0.1\n127.10.0.2:0\n"
                                     << QStringList{} << "boards.txt:2: '127.10.0.2:0' is not a board";
    QTest::newRow("file: port too big") << QStringList{} << "127.10.0.2:65536" << QStringList{}
                                        << "boards.txt:1: '127.10.0.2:65536' is not a board";
    QTest::newRow("file: signed port") << QStringList{} << "127.10.0.2:+80" << QStringList{}
                                       << "boards.txt:1: '127.10.0.2:+80' is not a board";
    QTest::newRow("file: IPv6") << QStringList{} << "::1" << QStringList{} << "boards.txt:1: '::1' is not a board";
    // A line as long as a whole file is quoted by its start only.
    QTest::newRow("file: a line of 100 KB")
        << QStringList{} << "127.10.0.1\n127.10.0.2:" + QString(100 * 1024, '9') + "\n"
        << QStringList{} << "boards.txt:2: '127.10.0.2:" + QString(49, '9') + "...' (102411 characters) is not a board";
    QTest::newRow("file: a name") << QStringList{} << "\n\nboard-3.local\n"
                                  << QStringList{} << "boards.txt:3: 'board-3.local' is not a board";
    QTest::newRow("repeated in --ip") << QStringList{"127.10.0.1", "127.10.0.2", "127.10.0.1"} << QString()
                                      << QStringList{}
                                      << "board 127.10.0.1 is named twice (--ip 127.10.0.1 and --ip 127.10.0.1)";
    QTest::newRow("repeated by a range") << QStringList{"127.10.0.3", "127.10.0.1-4"} << QString() << QStringList{}
                                         << "board 127.10.0.3 is named twice (--ip 127.10.0.3 and --ip 127.10.0.1-4)";
    QTest::newRow("repeated in the file, other port")
        << QStringList{} << "127.10.0.1\n127.10.0.1:7000\n"
        << QStringList{} << "board 127.10.0.1 is named twice (boards.txt:1 and boards.txt:2)";
    QTest::newRow("repeated across") << QStringList{"127.10.0.1"} << "# x\n127.10.0.1" << QStringList{}
                                     << "board 127.10.0.1 is named twice (--ip 127.10.0.1 and boards.txt:2)";
}

void tst_Fleet::boardList()
{
    QFETCH(QStringList, ips);
    QFETCH(QString, boardsText);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);

    QList<BoardAddress> boards;
    QString message;
    bool ok = true;
    for (const QString &ip : ips)
        ok = ok && ParseIpArgument(ip, 6234, boards, message);
    if (ok && !boardsText.isEmpty())
        ok = ParseBoardsText(boardsText, "boards.txt", 6234, boards, message);
    if (ok)
        ok = CheckDistinct(boards, message);

    QCOMPARE(ok, error.isEmpty());
    if (!ok) {
        QVERIFY2(message.startsWith(error), qPrintable(message.left(500)));
        // One line a terminal shows, whatever the input.
        QVERIFY2(message.size() <= 200, qPrintable(message.left(500)));
        return;
    }
    QStringList got;
    for (const BoardAddress &b : boards)
        got << b.Text();
    QCOMPARE(got, expected);
}

// Each board's end gives the fleet's status and the board's result column.
void tst_Fleet::fleetStatus_data()
{
    // Each board: "WORD STATUS ATTEMPTS[ REASON]" as its end, or "-" for a board not ended.
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("results");

    const QString verified = "verified 0 1";
    const QString upgraded = "upgraded 0 1";
    const QString noBoard = "failed 3 1 no answer";
    const QString matches = "matches 0 1";
    const QString differs = "differs 5 1";
    const QString crcFailed = "failed 5 1 another CRC";
    const QString later = "flashed-twice 0 1";
    const QString unchanged = "unchanged 0 1";
    const QString secondAttempt = "verified 0 2";
    const QString thirdFailed = "failed 3 3 no answer";

    QTest::newRow("all succeeded") << QStringList{verified, upgraded} << 0 << 0 << QStringList{"verified", "upgraded"};
    QTest::newRow("one failed") << QStringList{verified, noBoard} << 0 << 6
                                << QStringList{"verified", "failed: no answer"};
    QTest::newRow("all matching") << QStringList{matches, matches} << 0 << 0 << QStringList{"matches", "matches"};
    QTest::newRow("one differs") << QStringList{matches, differs} << 0 << 5 << QStringList{"matches", "differs"};
    QTest::newRow("differs and failed") << QStringList{differs, noBoard} << 0 << 6
                                        << QStringList{"differs", "failed: no answer"};
    QTest::newRow("verification failed is a failure")
        << QStringList{verified, crcFailed} << 0 << 6 << QStringList{"verified", "failed: another CRC"};
    QTest::newRow("not ended") << QStringList{verified, "-"} << 0 << 6 << QStringList{"verified", "unfinished"};
    QTest::newRow("a word added later, status 0") << QStringList{later} << 0 << 0 << QStringList{"flashed-twice"};
    QTest::newRow("unchanged is a success")
        << QStringList{verified, unchanged} << 0 << 0 << QStringList{"verified", "unchanged"};
    QTest::newRow("the attempts of a board that needed more than one")
        << QStringList{secondAttempt, thirdFailed} << 0 << 6
        << QStringList{"verified after 2 attempts", "failed after 3 attempts: no answer"};
    QTest::newRow("interrupted") << QStringList{verified, verified} << SIGINT << 130
                                 << QStringList{"verified", "verified"};
    QTest::newRow("terminated") << QStringList{verified} << SIGTERM << 143 << QStringList{"verified"};
}

void tst_Fleet::fleetStatus()
{
    QFETCH(QStringList, boards);
    QFETCH(int, signal);
    QFETCH(int, status);
    QFETCH(QStringList, results);

    QList<FleetBoard> fleet;
    QStringList got;
    for (const QString &end : boards) {
        FleetBoard b;
        b.startedMs = 0;
        b.stage = FleetBoard::Stage::Verifying;
        if (end != "-") {
            const QStringList f = end.split(' ');
            b.attempts = f[2].toInt();
            b.End(f[0], f[1].toInt(), f.mid(3).join(' '), 2500);
            QCOMPARE(b.Seconds(), 2.5);
        }
        got << b.ResultText();
        fleet << b;
    }
    QCOMPARE(got, results);
    QCOMPARE(FleetStatus(fleet, signal), status);
}

// Eight boards, one silent and one that loses its writes: the six others upgraded and
// holding the file, the two reported with their own status, and the JSON, the summary
// and the table all saying so.
void tst_Fleet::eightBoards()
{
    Sims sims;
    QList<QStringList> arguments;
    for (int n = 1; n <= 8; ++n) {
        QStringList a{"--ip", TestAddress(n, FLEET_SUBNET), "--erase-ms", "0", "--version", QString("2.%1").arg(n)};
        if (n == 3)
            a << "--silent";
        if (n == 6)
            a << "--lose-writes"
              << "1";
        arguments << a;
    }
    QString error;
    QVERIFY2(StartSims(sims, arguments, error), qPrintable(error));

    // The first four from --ip, the others from a boards file on standard input.
    QStringList ips;
    QByteArray boardsFile = "# the second four\n";
    for (int n = 1; n <= 8; ++n) {
        if (n <= 4)
            ips << "--ip" << sims[std::size_t(n - 1)]->address();
        else
            boardsFile += sims[std::size_t(n - 1)]->address().toUtf8() + (n % 2 ? ":6234\n" : "  # bench\n\n");
    }
    CliResult run;
    CliOptions withBoards = FLEET_RUN;
    withBoards.input = boardsFile;
    QVERIFY2(RunCli(ips + QStringList{"--boards", "-", "--json", "--connect-timeout", "2", file("small.hex")}, run,
                    error, withBoards),
             qPrintable(error));
    QCOMPARE(run.exitCode, 6);
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    const QJsonObject summary = SummaryOf(events);
    QCOMPARE(summary.value("status").toInt(-1), 6);
    const QMap<QString, QJsonObject> results = SummaryBoards(summary);
    QCOMPARE(results.size(), 8);
    for (const QJsonObject &e : events.mid(0, events.size() - 1))
        QVERIFY2(results.contains(e.value("board").toString()), qPrintable(QJsonDocument(e).toJson()));

    for (int n = 1; n <= 8; ++n) {
        SimProcess &sim = *sims[std::size_t(n - 1)];
        const QString board = Board(sim);
        const QJsonObject r = results.value(board);
        QVERIFY2(Fence(sim, error), qPrintable(error));
        const QList<TranscriptEntry> transcript = sim.transcript();
        const QStringList commands = Commands(transcript);
        if (n == 3) {
            QCOMPARE(EventShape(events, board), QString("failed"));
            QCOMPARE(r.value("status").toInt(), 3);
            QVERIFY2(r.value("reason").toString().startsWith("no answer to READ_BOOT_INFO"), qPrintable(board));
            QCOMPARE(commands, QVector<QString>(10, "READ_BOOT_INFO").toList());
            continue;
        }
        QCOMPARE(r.value("version").toString(), QString("2:%1").arg(n));
        QCOMPARE(commands.first(), QString("READ_BOOT_INFO"));
        QCOMPARE(commands.last(), QString("READ_CRC"));
        QCOMPARE(commands.count("ERASE_FLASH"), 1);
        const QString crcFate = transcript[transcript.size() - 2].fields.value("crc");
        if (n == 6) {
            QCOMPARE(EventShape(events, board), QString("connected,erased,progress*,verifying,failed"));
            QCOMPARE(r.value("status").toInt(), 5);
            QCOMPARE(r.value("result").toString(), QString("failed"));
            QVERIFY2(r.value("reason").toString().startsWith("verification failed"), qPrintable(board));
            QCOMPARE(crcFate, QString("mismatch"));
            continue;
        }
        QCOMPARE(EventShape(events, board), QString("connected,erased,progress*,verifying,verified"));
        QCOMPARE(r.value("status").toInt(-1), 0);
        QCOMPARE(r.value("result").toString(), QString("verified"));
        QCOMPARE(r.value("crc").toInt(-1), int(CalculateCrcOf(small_)));
        QCOMPARE(crcFate, QString("match"));
    }

    // The same run as a table: one row per board with its result, in the given order.
    QVERIFY2(
        RunCli(IpArguments(sims) + QStringList{"--connect-timeout", "2", file("small.hex")}, run, error, FLEET_RUN),
        qPrintable(error));
    QCOMPARE(run.exitCode, 6);
    QStringList table = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(table.size(), 10);
    QVERIFY2(table.takeFirst().startsWith("board "), run.out.constData());
    QCOMPARE(table.takeLast(), QString("6 of 8 boards succeeded"));
    for (int n = 1; n <= 8; ++n) {
        const QStringList cells = table[n - 1].split(QRegularExpression("  +"));
        QVERIFY2(cells.size() >= 5, qPrintable(table[n - 1]));
        QCOMPARE(cells[0], Board(*sims[std::size_t(n - 1)]));
        QCOMPARE(cells[1], n == 3 ? QString("-") : QString("2:%1").arg(n));
        const QString result = cells.mid(4).join("  ");
        if (n == 3)
            QVERIFY2(result.startsWith("failed: no answer to READ_BOOT_INFO"), qPrintable(result));
        else if (n == 6)
            QVERIFY2(result.startsWith("failed: verification failed"), qPrintable(result));
        else
            QCOMPARE(result, QString("verified"));
    }
    // Standard error is not a terminal: a line per board event of note.
    const QString good = Board(*sims[0]);
    const QStringList notes = QString::fromUtf8(run.err).split('\n').filter(
        QRegularExpression("^" + QRegularExpression::escape(good) + ": "));
    QCOMPARE(notes.mid(0, 6),
             QStringList({good + ": connected to bootloader 2:1", good + ": erased", good + ": programming 25%",
                          good + ": programming 50%", good + ": programming 75%", good + ": programming 100%"}));
    QCOMPARE(notes.size(), 7);
    QVERIFY2(notes.last().startsWith(good + ": verified (status 0, "), qPrintable(notes.last()));

    for (int n : {1, 2, 4, 5, 7, 8}) {
        SimProcess &sim = *sims[std::size_t(n - 1)];
        QVERIFY(sim.stop());
        HexImage dump;
        QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
        QVERIFY2(dump.bytes == small_.bytes, qPrintable(Board(sim)));
    }
}

// A refused file or a usage error ends the run before any board is contacted.
void tst_Fleet::nothingSent_data()
{
    QTest::addColumn<QStringList>("arguments"); // A, B, C: the boards' addresses; RANGE: all three
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // in the one error line

    QTest::newRow("refused file") << QStringList{"--ip", "A", "--ip", "B", "--ip", "C", "bad.hex"} << 2
                                  << "bad.hex:3: checksum is";
    QTest::newRow("missing file") << QStringList{"--ip", "RANGE", "absent.hex"} << 2 << "absent.hex: cannot open";
    QTest::newRow("refused file, JSON") << QStringList{"--json", "--ip", "RANGE", "bad.hex"} << 2
                                        << "bad.hex:3: checksum is";
    QTest::newRow("repeated address") << QStringList{"--ip", "A", "--ip", "B", "--ip", "A", "small.hex"} << 1
                                      << "board A is named twice (--ip A and --ip A)";
    QTest::newRow("repeated through a range") << QStringList{"--ip", "RANGE", "--ip", "B", "small.hex"} << 1
                                              << "board B is named twice (--ip RANGE and --ip B)";
    QTest::newRow("boards file missing") << QStringList{"--ip", "A", "--boards", "absent.txt", "small.hex"} << 1
                                         << "absent.txt: cannot read";
    QTest::newRow("boards file with a bad line") << QStringList{"--ip", "A", "--boards", "bad-boards.txt", "small.hex"}
                                                 << 1 << "bad-boards.txt:2: 'B:x' is not a board";
    QTest::newRow("empty boards file beside a range")
        << QStringList{"--ip", "RANGE", "--boards", "empty.txt", "small.hex"} << 1 << "--boards EMPTY: no board in it";
    QTest::newRow("empty boards file after another")
        << QStringList{"--boards", "one-board.txt", "--boards", "empty.txt", "small.hex"} << 1
        << "--boards EMPTY: no board in it";
    QTest::newRow("boards twice from standard input")
        << QStringList{"--ip", "A", "--boards", "-", "--boards", "-", "small.hex"} << 1
        << "--boards - given twice: standard input can be read once";
    QTest::newRow("boards and file from standard input")
        << QStringList{"--ip", "A", "--boards", "-", "-"} << 1 << "--boards - and the file - both read standard input";
    QTest::newRow("jobs zero") << QStringList{"--ip", "A", "--ip", "B", "--jobs", "0", "small.hex"} << 1
                               << "--jobs 0: not a number of boards at a time (1..1000)";
}

void tst_Fleet::nothingSent()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, error);

    Sims sims;
    QString message;
    QVERIFY2(StartSims(sims,
                       {{"--ip", TestAddress(11, FLEET_SUBNET)},
                        {"--ip", TestAddress(12, FLEET_SUBNET)},
                        {"--ip", TestAddress(13, FLEET_SUBNET)}},
                       message),
             qPrintable(message));
    const QString range = TestAddress(11, FLEET_SUBNET) + "-13";
    QFile boards(file("bad-boards.txt"));
    QVERIFY(boards.open(QIODevice::WriteOnly));
    boards.write((TestAddress(13, FLEET_SUBNET) + "\n" + TestAddress(12, FLEET_SUBNET) + ":x\n").toUtf8());
    boards.close();
    QFile empty(file("empty.txt"));
    QVERIFY(empty.open(QIODevice::WriteOnly) && empty.write("# nothing here yet\n\n") > 0);
    empty.close();
    QFile one(file("one-board.txt"));
    QVERIFY(one.open(QIODevice::WriteOnly) && one.write(TestAddress(11, FLEET_SUBNET).toUtf8() + "\n") > 0);
    one.close();

    const auto substitute = [&](QString text) {
        return text.replace("RANGE", range)
            .replace(QRegularExpression("\\bA\\b"), TestAddress(11, FLEET_SUBNET))
            .replace(QRegularExpression("\\bB\\b"), TestAddress(12, FLEET_SUBNET))
            .replace(QRegularExpression("\\bC\\b"), TestAddress(13, FLEET_SUBNET));
    };
    QStringList args;
    for (const QString &a : arguments)
        args << (a.endsWith(".hex") || a.endsWith(".txt") ? file(a) : substitute(a));
    // The messages name the files as given.
    error = substitute(error).replace("EMPTY", file("empty.txt"));

    CliResult run;
    QVERIFY2(RunCli(args, run, message, FLEET_RUN), qPrintable(message));
    QCOMPARE(run.exitCode, status);
    const QStringList errors = QString::fromUtf8(run.err).split('\n').filter("ostrelin-cli: error: ");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
    if (args.contains("--json")) {
        const QList<QJsonObject> events = JsonLines(run.out, message);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("event").toString(), QString("failed"));
        QCOMPARE(events.first().value("status").toInt(), status);
    } else {
        QVERIFY2(run.out.isEmpty(), run.out.constData());
    }
    for (const auto &sim : sims) {
        QVERIFY2(Fence(*sim, message), qPrintable(message));
        QCOMPARE(Commands(sim->transcript()), QStringList());
    }
}

// --jobs 2 with five boards: never more than two conversations at once, and two at a
// time indeed. Each simulator's transcript counts from its own start; a fence sent at a
// known moment puts them all on the test's clock.
void tst_Fleet::jobsAtATime()
{
    Sims sims;
    QList<QStringList> arguments;
    for (int n = 21; n <= 25; ++n)
        arguments << QStringList{"--ip", TestAddress(n, FLEET_SUBNET), "--erase-ms", "0", "--delay-ms", "15"};
    QString error;
    QVERIFY2(StartSims(sims, arguments, error), qPrintable(error));
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> offsets;
    for (const auto &sim : sims) {
        const qint64 sent = clock.elapsed();
        QVERIFY2(Fence(*sim, error), qPrintable(error));
        offsets.push_back(sent - sim->transcript().last().timeMs);
    }

    CliResult run;
    QVERIFY2(
        RunCli(IpArguments(sims) + QStringList{"--jobs", "2", "--json", file("medium.hex")}, run, error, FLEET_RUN),
        qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());

    // Each conversation from its first request to its last, on the test's clock.
    struct Span
    {
        qint64 from;
        qint64 to;
    };
    std::vector<Span> spans;
    for (std::size_t i = 0; i < sims.size(); ++i) {
        QVERIFY2(Fence(*sims[i], error), qPrintable(error));
        QList<TranscriptEntry> requests = sims[i]->transcript();
        requests.erase(
            std::remove_if(requests.begin(), requests.end(), [](const TranscriptEntry &e) { return e.command == "-"; }),
            requests.end());
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last().command, QString("READ_CRC"));
        spans.push_back({requests.first().timeMs + offsets[i], requests.last().timeMs + offsets[i]});
        // A conversation of 200 batches with answers 15 ms late lasts seconds, far more
        // than the clocks' disagreement allowed for below.
        QVERIFY2(spans.back().to - spans.back().from > 1500, qPrintable(sims[i]->address()));
    }
    // Conversations at each moment one starts, each span shortened by 200 ms at both
    // ends for the clocks' disagreement.
    const qint64 slack = 200;
    int most = 0;
    for (const Span &s : spans) {
        const qint64 at = s.from + slack;
        const int n = int(std::count_if(spans.begin(), spans.end(),
                                        [&](const Span &o) { return o.from + slack <= at && at <= o.to - slack; }));
        most = std::max(most, n);
    }
    QCOMPARE(most, 2);
}

// --compare asks each board for its CRC of the file's range and erases nothing.
void tst_Fleet::compare_data()
{
    // What each board holds: "file", "other", or "no-crc" for the file on a board that
    // answers READ_CRC without a CRC.
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("results");

    QTest::addColumn<QString>("countLine"); // the table's last line, several boards

    QTest::newRow("one board holding the file") << QStringList{"file"} << 0 << QStringList{"matches"} << "";
    QTest::newRow("one board holding another image") << QStringList{"other"} << 5 << QStringList{"differs"} << "";
    QTest::newRow("one board without a CRC") << QStringList{"no-crc"} << 5 << QStringList{"failed"} << "";
    QTest::newRow("two boards holding the file")
        << QStringList{"file", "file"} << 0 << QStringList{"matches", "matches"} << "2 of 2 boards match, 0 differ";
    QTest::newRow("one of two differs") << QStringList{"file", "other"} << 5 << QStringList{"matches", "differs"}
                                        << "1 of 2 boards match, 1 differs";
    QTest::newRow("one of three fails") << QStringList{"other", "no-crc", "file"} << 6
                                        << QStringList{"differs", "failed", "matches"}
                                        << "1 of 3 boards match, 1 differs, 1 failed";
}

void tst_Fleet::compare()
{
    QFETCH(QStringList, boards);
    QFETCH(int, status);
    QFETCH(QStringList, results);
    QFETCH(QString, countLine);

    HexImage other;
    QString error;
    QVERIFY2(ReadHexImage(file("other.hex"), other, &error), qPrintable(error));
    Sims sims;
    QList<QStringList> arguments;
    for (int i = 0; i < boards.size(); ++i) {
        arguments << QStringList{"--ip", TestAddress(31 + i, FLEET_SUBNET), "--erase-ms", "0"};
        if (boards[i] == "no-crc")
            arguments.last() << "--no-crc";
    }
    QVERIFY2(StartSims(sims, arguments, error), qPrintable(error));

    CliResult run;
    std::vector<int> before;
    for (int i = 0; i < boards.size(); ++i) {
        const QString hex = file(boards[i] == "other" ? "other.hex" : "small.hex");
        // A board that reports no CRC cannot be verified: its upgrade goes without.
        QStringList setup{"--ip", sims[std::size_t(i)]->address(), hex};
        if (boards[i] == "no-crc")
            setup.prepend("--no-verify");
        QVERIFY2(RunCli(setup, run, error, FLEET_RUN), qPrintable(error));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(Fence(*sims[std::size_t(i)], error), qPrintable(error));
        before.push_back(sims[std::size_t(i)]->transcript().size());
    }

    QVERIFY2(RunCli(IpArguments(sims) + QStringList{"--compare", "--json", file("small.hex")}, run, error, FLEET_RUN),
             qPrintable(error));
    QVERIFY2(run.exitCode == status, run.err.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    QMap<QString, QJsonObject> finals;
    if (boards.size() == 1) {
        // One board's events name it too, as each of many boards' do.
        QCOMPARE(events.last().value("board").toString(), Board(*sims.front()));
        finals.insert(Board(*sims.front()), events.last());
    } else {
        QCOMPARE(SummaryOf(events).value("status").toInt(-1), status);
        finals = SummaryBoards(SummaryOf(events));
    }

    const int fileCrc = CalculateCrcOf(small_);
    for (int i = 0; i < boards.size(); ++i) {
        SimProcess &sim = *sims[std::size_t(i)];
        const QJsonObject r = finals.value(Board(sim));
        const QString result = boards.size() == 1 ? r.value("event").toString() : r.value("result").toString();
        QCOMPARE(result, results[i]);
        QCOMPARE(r.value("status").toInt(-1), results[i] == "matches" ? 0 : 5);
        if (results[i] != "failed")
            QCOMPARE(r.value("crc").toInt(-1), boards[i] == "file" ? fileCrc : int(CalculateCrcOf(other)));
        if (boards.size() == 1 && results[i] != "failed")
            QCOMPARE(r.value("fileCrc").toInt(-1), fileCrc);

        // Since the upgrade: the version and the CRC asked for, nothing erased or written;
        // a board holding the file is asked its 4 slices after the whole range.
        QVERIFY2(Fence(sim, error), qPrintable(error));
        const QList<TranscriptEntry> transcript = sim.transcript();
        QStringList asked{"READ_BOOT_INFO"};
        for (int crc = boards[i] == "file" ? 5 : 1; crc > 0; --crc)
            asked << "READ_CRC";
        QCOMPARE(Commands(transcript, before[std::size_t(i)]), asked);
        const QString fate = transcript[transcript.size() - asked.size()].fields.value("crc");
        QCOMPARE(fate, QString(boards[i] == "other" ? "mismatch" : "match"));
        if (boards.size() == 1 && results[i] != "failed")
            QCOMPARE(r.value("slices").toInt(-1), boards[i] == "file" ? 4 : 0);
    }
    if (countLine.isEmpty())
        return;
    // The table counts what was compared: matching, differing and failed boards.
    QVERIFY2(RunCli(IpArguments(sims) + QStringList{"--compare", file("small.hex")}, run, error, FLEET_RUN),
             qPrintable(error));
    QCOMPARE(run.exitCode, status);
    QCOMPARE(Lines(run.out).last(), countLine);
}

// A signal during a fleet run: every board at work stopped, the summary printed all the same with
// each unfinished board interrupted, and the exit status 128 + the signal.
void tst_Fleet::interrupted_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("status");

    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("twice"); // the signal again at once: the same stop

    QTest::newRow("SIGINT, all at work") << int(SIGINT) << 3 << 130 << true << false;
    QTest::newRow("SIGINT twice, all at work") << int(SIGINT) << 3 << 130 << true << true;
    QTest::newRow("SIGTERM, all at work") << int(SIGTERM) << 3 << 143 << true << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 3 << 129 << true << false;
    QTest::newRow("SIGINT, one board waiting") << int(SIGINT) << 2 << 130 << true << false;
    QTest::newRow("SIGINT twice, one board waiting") << int(SIGINT) << 2 << 130 << true << true;
    QTest::newRow("SIGINT, one board waiting, the table") << int(SIGINT) << 2 << 130 << false << false;
}

void tst_Fleet::interrupted()
{
    QFETCH(int, signal);
    QFETCH(int, jobs);
    QFETCH(int, status);
    QFETCH(bool, json);
    QFETCH(bool, twice);

    Sims sims;
    QList<QStringList> arguments;
    for (int n = 41; n <= 43; ++n)
        arguments << QStringList{"--ip", TestAddress(n, FLEET_SUBNET), "--erase-ms", "0", "--delay-ms", "30"};
    QString error;
    QVERIFY2(StartSims(sims, arguments, error), qPrintable(error));
    QStringList working;
    for (int i = 0; i < jobs; ++i)
        working << Board(*sims[std::size_t(i)]);

    LiveFleet fleet(IpArguments(sims) + (json ? QStringList{"--json"} : QStringList{})
                    + QStringList{"--jobs", QString::number(jobs), file("medium.hex")});
    QVERIFY(fleet.process().waitForStarted(10000));
    if (json)
        QTRY_VERIFY_WITH_TIMEOUT(fleet.allProgramming(working), 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(fleet.allNoted(working, "erased"), 60000);
    const qint64 pid = fleet.process().processId();
    // Every board at work in this one process.
    QCOMPARE(ChildrenOf(pid), QList<qint64>());

    QCOMPARE(::kill(pid_t(pid), signal), 0);
    if (twice)
        ::kill(pid_t(pid), signal); // it may have ended already
    QVERIFY(fleet.process().waitForFinished(30000));
    QCOMPARE(fleet.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(fleet.process().exitCode(), status);
    // And silent: nothing reaches the boards between two fences a second apart.
    std::vector<int> marks;
    for (const auto &sim : sims) {
        QVERIFY2(Fence(*sim, error), qPrintable(error));
        marks.push_back(sim->transcript().size());
    }
    QTest::qWait(1000);
    for (std::size_t i = 0; i < sims.size(); ++i) {
        QVERIFY2(Fence(*sims[i], error), qPrintable(error));
        QCOMPARE(Commands(sims[i]->transcript(), marks[i]), QStringList());
    }

    if (!json) {
        // The boards that never started are counted as such, not as failed.
        const QStringList table = Lines(fleet.out());
        QCOMPARE(table.size(), 5);
        for (int i = 1; i <= 3; ++i)
            QVERIFY2(table[i].contains("  interrupted: "), qPrintable(table[i]));
        QCOMPARE(table.last(), QString("0 of 3 boards succeeded, 1 not started"));
        return;
    }
    const QList<QJsonObject> events = fleet.events();
    const QJsonObject summary = SummaryOf(events);
    QCOMPARE(summary.value("status").toInt(-1), status);
    const QMap<QString, QJsonObject> results = SummaryBoards(summary);
    QCOMPARE(results.size(), 3);
    for (const auto &sim : sims) {
        const QJsonObject r = results.value(Board(*sim));
        QCOMPARE(r.value("result").toString(), QString("interrupted"));
        QCOMPARE(r.value("status").toInt(-1), status);
        const bool started = working.contains(Board(*sim));
        QVERIFY2(r.value("reason").toString().contains(started ? "partly programmed" : "not started"),
                 qPrintable(r.value("reason").toString()));
        QCOMPARE(Commands(sim->transcript()).isEmpty(), !started);
        // Every board's events end with a final one, a board never started too.
        QCOMPARE(EventShape(events, Board(*sim)),
                 QString(started ? "connected,erased,progress*,interrupted" : "interrupted"));
    }
}

// A board that falls silent in the middle is its own failure, once its tries are
// spent; one that floods its socket with junk before every answer still gets there.
// The others go on to the end either way.
void tst_Fleet::oneBoardFails_data()
{
    QTest::addColumn<QStringList>("faults"); // of the second board
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shape");

    QTest::newRow("silent while programming")
        << QStringList{"--silent-after", "20"} << "failed" << 4 << "connected,erased,progress*,failed";
    QTest::newRow("junk before every answer") << QStringList{"--junk-datagrams", "1", "--stray-dle", "1"}
                                              << "verified" << 0 << "connected,erased,progress*,verifying,verified";
}

void tst_Fleet::oneBoardFails()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, result);
    QFETCH(int, status);
    QFETCH(QString, shape);

    Sims sims;
    QList<QStringList> arguments;
    for (int n = 51; n <= 53; ++n)
        arguments << QStringList{"--ip", TestAddress(n, FLEET_SUBNET), "--erase-ms", "0", "--delay-ms", "5"}
                         + (n == 52 ? faults : QStringList{});
    QString error;
    QVERIFY2(StartSims(sims, arguments, error), qPrintable(error));
    QStringList all;
    for (const auto &sim : sims)
        all << Board(*sim);

    LiveFleet fleet(IpArguments(sims) + QStringList{"--json", "--program-tries", "2", file("medium.hex")});
    QVERIFY(fleet.process().waitForStarted(10000));
    QVERIFY(fleet.process().waitForFinished(60000));
    QCOMPARE(fleet.process().exitCode(), status == 0 ? 0 : 6);

    const QList<QJsonObject> events = fleet.events();
    const QMap<QString, QJsonObject> results = SummaryBoards(SummaryOf(events));
    QCOMPARE(results.size(), 3);
    const QJsonObject faulty = results.value(all[1]);
    QCOMPARE(faulty.value("result").toString(), result);
    QCOMPARE(faulty.value("status").toInt(-1), status);
    QCOMPARE(EventShape(events, all[1]), shape);
    for (int i : {0, 2}) {
        QCOMPARE(results.value(all[i]).value("result").toString(), QString("verified"));
        QCOMPARE(results.value(all[i]).value("status").toInt(-1), 0);
    }
}

// 64 boards of one simulator line in one process: answers that are no frames, frames
// with a wrong CRC and stray bytes to one board make that board fail alone; every other
// board is upgraded with the file, and no child process is ever started.
void tst_Fleet::manyBoardsOneProcess()
{
    const QString first = TestAddress(100, OWN_SUBNET);
    const QString faulty = TestAddress(107, OWN_SUBNET);
    SimProcess line({"--ip", first + "-163", "--erase-ms", "0", "--delay-ms", "2", "--fault-board", faulty,
                     "--corrupt-answers", "1", "--junk-datagrams", "1", "--stray-dle", "1"});
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    QCOMPARE(line.boards(), 64);

    LiveFleet fleet({"--ip", first + "-163", "--json", "--connect-timeout", "2", file("small.hex")});
    QVERIFY(fleet.process().waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(fleet.allProgramming({first + ":6234"}) || fleet.process().state() == QProcess::NotRunning,
                             60000);
    if (fleet.process().state() != QProcess::NotRunning)
        QCOMPARE(ChildrenOf(fleet.process().processId()), QList<qint64>());
    QVERIFY(fleet.process().waitForFinished(60000));
    QCOMPARE(fleet.process().exitCode(), 6);

    const QList<QJsonObject> events = fleet.events();
    const QMap<QString, QJsonObject> results = SummaryBoards(SummaryOf(events));
    QCOMPARE(results.size(), 64);
    QVERIFY(line.stop());
    QString error;
    for (int b = 0; b < line.boards(); ++b) {
        const QString board = line.address(b) + ":6234";
        const QJsonObject r = results.value(board);
        if (line.address(b) == faulty) {
            QCOMPARE(r.value("result").toString(), QString("failed"));
            QCOMPARE(r.value("status").toInt(-1), 3);
            continue;
        }
        QCOMPARE(r.value("result").toString(), QString("verified"));
        QCOMPARE(EventShape(events, board).count("verified"), 1);
        HexImage dump;
        QVERIFY2(line.readDump(b, dump, &error), qPrintable(error));
        QVERIFY2(dump.bytes == small_.bytes, qPrintable(board));
    }
}

// More boards at work than the hard limit of open files allows: a clear error before
// anything is sent, and the usage status.
void tst_Fleet::descriptorLimit()
{
    const QString shell = QStandardPaths::findExecutable("sh");
    QVERIFY(!shell.isEmpty());
    LiveFleet fleet(QStringList{"-c", "ulimit -n 100 && exec \"$0\" \"$@\"", CliProgram(), "flash", "--no-config",
                                "--ip", TestAddress(100, OWN_SUBNET) + "-249", "--jobs", "150", file("small.hex")},
                    shell);
    QVERIFY(fleet.process().waitForFinished(30000));
    QCOMPARE(fleet.process().exitCode(), 1);
    const QString err = QString::fromUtf8(fleet.process().readAllStandardError());
    QVERIFY2(err.contains("ostrelin-cli: error: 214 open files are needed for the boards at work, but the limit is 100"),
             qPrintable(err));
    QVERIFY2(fleet.out().isEmpty(), fleet.out().constData());
}

// -v and -vv with many boards: every line of the protocol trace names its board, and
// each board's exchange is there from its READ_BOOT_INFO on.
void tst_Fleet::traceNamesTheBoard_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("datagrams"); // the bytes of each datagram too

    QTest::newRow("-v") << "-v" << false;
    QTest::newRow("-vv") << "-vv" << true;
}

void tst_Fleet::traceNamesTheBoard()
{
    QFETCH(QString, level);
    QFETCH(bool, datagrams);

    Sims sims;
    QString error;
    QVERIFY2(StartSims(sims,
                       {{"--ip", TestAddress(61, FLEET_SUBNET), "--erase-ms", "0"},
                        {"--ip", TestAddress(62, FLEET_SUBNET), "--erase-ms", "0"}},
                       error),
             qPrintable(error));
    CliResult run;
    QVERIFY2(RunCli(IpArguments(sims) + QStringList{level, "--json", file("small.hex")}, run, error, FLEET_RUN),
             qPrintable(error));
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    for (const auto &sim : sims) {
        const QString prefix = "ostrelin-cli: " + Board(*sim) + ": ";
        QVERIFY2(lines.contains(prefix + "sent READ_BOOT_INFO"), qPrintable(run.err));
        QCOMPARE(lines.filter(QRegularExpression("^" + QRegularExpression::escape(prefix) + "> ")).isEmpty(),
                 !datagrams);
    }
    // The trace's lines, not the options' (-v also tells where each came from).
    const QStringList trace = lines.filter(QRegularExpression("(: sent |answer|: [<>] )"));
    QVERIFY(trace.size() >= 8);
    for (const QString &line : trace)
        QVERIFY2(line.startsWith("ostrelin-cli: " + Board(*sims[0]) + ": ")
                     || line.startsWith("ostrelin-cli: " + Board(*sims[1]) + ": "),
                 qPrintable(line));
}

// A fleet under a wrapper gets the stop twice (the wrapper's and the group's): one stop.
// Every board reports its own end once, and the summary comes last.
void tst_Fleet::wrapperStops_data()
{
    QTest::addColumn<int>("signal"); // sent to the wrapper; 0: the wrapper's deadline stops the fleet
    QTest::newRow("SIGINT to timeout") << int(SIGINT);
    QTest::newRow("SIGTERM to timeout") << int(SIGTERM);
    QTest::newRow("timeout's deadline") << 0;
}

void tst_Fleet::wrapperStops()
{
    QFETCH(int, signal);
    const QString timeout = QStandardPaths::findExecutable("timeout");
    QVERIFY2(!timeout.isEmpty(), "timeout (coreutils) is not installed");

    Sims sims;
    QList<QStringList> arguments;
    for (int n = 71; n <= 72; ++n)
        arguments << QStringList{"--ip", TestAddress(n, FLEET_SUBNET), "--erase-ms", "0", "--delay-ms", "60"};
    QString error;
    QVERIFY2(StartSims(sims, arguments, error), qPrintable(error));
    QStringList boards;
    for (const auto &sim : sims)
        boards << Board(*sim);

    // The deadline lands in the middle: the medium file takes 8 s at 60 ms a batch.
    const QStringList fleetArguments = IpArguments(sims) + QStringList{"--json", file("medium.hex")};
    LiveFleet fleet(QStringList{signal ? "60" : "4", CliProgram()} + fleetArguments, timeout);
    QVERIFY(fleet.process().waitForStarted(10000));
    if (signal) {
        QTRY_VERIFY_WITH_TIMEOUT(fleet.allProgramming(boards), 60000);
        QCOMPARE(::kill(pid_t(fleet.process().processId()), signal), 0);
    }
    QVERIFY(fleet.process().waitForFinished(60000));
    QCOMPARE(fleet.process().exitStatus(), QProcess::NormalExit);
    const int status = 128 + (signal ? signal : SIGTERM);
    QCOMPARE(fleet.process().exitCode(), signal ? status : 124); // 124: timeout's own for its deadline

    const QList<QJsonObject> events = fleet.events();
    const QJsonObject summary = SummaryOf(events);
    QVERIFY2(!summary.isEmpty(), "the summary is not the last event");
    QCOMPARE(summary.value("status").toInt(-1), status);
    const QMap<QString, QJsonObject> results = SummaryBoards(summary);
    QCOMPARE(results.keys(), (QStringList{boards[0], boards[1]}));
    for (const QString &board : boards) {
        QCOMPARE(results.value(board).value("result").toString(), QString("interrupted"));
        QCOMPARE(results.value(board).value("status").toInt(-1), status);
        // The child's own end, once, after its other events.
        QList<QJsonObject> own;
        for (const QJsonObject &e : events)
            if (e.value("board") == board)
                own << e;
        QVERIFY2(!own.isEmpty() && own.last().value("event") == "interrupted", qPrintable(EventShape(events, board)));
        QCOMPARE(EventShape(events, board).count("interrupted"), 1);
    }
}

// One board named through the fleet's options is the single-board run, output and all.
void tst_Fleet::oneBoardAsBefore_data()
{
    QTest::addColumn<QStringList>("arguments"); // A: the board; FILE: a boards file naming it
    QTest::addColumn<bool>("json");

    QTest::newRow("a range of one") << QStringList{"--ip", "A-LAST"} << false;
    QTest::newRow("a boards file of one") << QStringList{"--boards", "FILE"} << false;
    QTest::newRow("a boards file of one, JSON") << QStringList{"--boards", "FILE"} << true;
}

void tst_Fleet::oneBoardAsBefore()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, json);

    SimProcess sim({"--ip", TestAddress(61, FLEET_SUBNET), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QFile boards(file("one-board.txt"));
    QVERIFY(boards.open(QIODevice::WriteOnly));
    boards.write("# one\n" + sim.address().toUtf8() + "\n");
    boards.close();
    for (QString &a : arguments)
        a = a == "FILE" ? boards.fileName() : a.replace("A-LAST", sim.address() + "-61");
    const QStringList extra = json ? QStringList{"--json"} : QStringList{};

    CliResult plain;
    CliResult named;
    QString error;
    QVERIFY2(
        RunCli(QStringList{"--ip", sim.address()} + extra + QStringList{file("small.hex")}, plain, error, FLEET_RUN),
        qPrintable(error));
    QVERIFY2(RunCli(arguments + extra + QStringList{file("small.hex")}, named, error, FLEET_RUN), qPrintable(error));
    QCOMPARE(named.exitCode, 0);
    QCOMPARE(plain.exitCode, 0);
    if (!json) {
        QCOMPARE(named.out, plain.out);
        QVERIFY(named.out.contains("FIRMWARE SUCCESSFULLY UPGRADED"));
        return;
    }
    // The same events without a "board" field or a summary; only the times differ.
    const QList<QJsonObject> a = JsonLines(plain.out, error);
    const QList<QJsonObject> b = JsonLines(named.out, error);
    QCOMPARE(b.size(), a.size());
    for (int i = 0; i < a.size(); ++i) {
        QJsonObject x = a[i];
        QJsonObject y = b[i];
        x.remove("seconds");
        y.remove("seconds");
        QCOMPARE(y, x);
    }
}

// The file is read and checked once; what every board gets is that snapshot, whatever
// becomes of the file while the fleet runs: the boards are runs of this process, on the
// frames built once from the reading that was checked.
void tst_Fleet::snapshotToEveryBoard_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("name"); // printf %b escapes

    QTest::newRow("replaced (cp, then mv)") << "replace"
                                            << "fw.hex";
    QTest::newRow("truncated") << "truncate"
                               << "fw.hex";
    QTest::newRow("deleted") << "delete"
                             << "fw.hex";
    QTest::newRow("a name not valid UTF-8, replaced") << "replace"
                                                      << "fw-\\377\\376.hex";
}

void tst_Fleet::snapshotToEveryBoard()
{
    QFETCH(QString, change);
    QFETCH(QString, name);

    // Each answer 20 ms late: a board takes about 3 s, so the change comes while the
    // first one is programmed and the others wait.
    Sims sims;
    QList<QStringList> arguments;
    for (int n = 1; n <= 3; ++n)
        arguments << QStringList{"--ip", TestAddress(n, OWN_SUBNET), "--erase-ms", "0", "--delay-ms", "20"};
    QString error;
    QVERIFY2(StartSims(sims, arguments, error), qPrintable(error));
    const QByteArray checked = ReadAll(file("medium.hex"));
    const RawFile hex{QFile::encodeName(dir_->path()) + "/"
                      + name.toLatin1().replace("\\377", "\xFF").replace("\\376", "\xFE")};
    QVERIFY(hex.write(checked));
    const QString shell = QStandardPaths::findExecutable("sh");
    QVERIFY(!shell.isEmpty());

    LiveFleet fleet(ThroughShell(dir_->path() + "/" + name, IpArguments(sims) + QStringList{"--json", "--jobs", "1"}),
                    shell);
    QVERIFY(fleet.process().waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(fleet.allProgramming({Board(*sims[0])}), 60000);
    // No child reads the file again: the boards are runs of this process.
    QCOMPARE(ChildrenOf(fleet.process().processId()), QList<qint64>());

    if (change == "replace") {
        const RawFile replacement{hex.path + ".tmp"};
        QVERIFY(replacement.write(ReadAll(file("medium-other.hex"))));
        QCOMPARE(std::rename(replacement.path.constData(), hex.path.constData()), 0);
    } else if (change == "truncate") {
        QCOMPARE(::truncate(hex.path.constData(), checked.size() / 2), 0);
    } else {
        QCOMPARE(std::remove(hex.path.constData()), 0);
    }
    QVERIFY(fleet.process().waitForFinished(120000));
    QVERIFY2(fleet.process().exitCode() == 0, fleet.out().constData());
    const QMap<QString, QJsonObject> results = SummaryBoards(SummaryOf(fleet.events()));
    QCOMPARE(results.size(), 3);
    for (const auto &sim : sims) {
        QCOMPARE(results.value(Board(*sim)).value("result").toString(), QString("verified"));
        QVERIFY(sim->stop());
        HexImage dump;
        QVERIFY2(sim->readDump(dump, &error), qPrintable(error));
        QVERIFY2(dump.bytes == medium_.bytes, qPrintable(Board(*sim)));
    }
}

// Boards that keep answering are never stopped by the fleet, however long a percent
// takes: the children's events at least once a second are their signs of life. A
// whole percent of this file takes longer than the fleet's limit for programming (the
// tries times the delay, plus 15 s) in both rows.
void tst_Fleet::slowBoardsKeepWorking_data()
{
    QTest::addColumn<QStringList>("faults"); // beside answers 100 ms late
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("limitMs");

    QTest::newRow("answers 100 ms late") << QStringList{} << QStringList{} << 3 * 500 + 15000;
    QTest::newRow("20 % of answers lost, --program-tries 10")
        << QStringList{"--drop-answers", "0.2", "--seed", "5"} << QStringList{"--program-tries", "10"}
        << 10 * 500 + 15000;
}

void tst_Fleet::slowBoardsKeepWorking()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, limitMs);

    Sims sims;
    QString error;
    QVERIFY2(
        StartSims(sims,
                  {QStringList{"--ip", TestAddress(11, OWN_SUBNET), "--erase-ms", "0", "--delay-ms", "100"} + faults,
                   QStringList{"--ip", TestAddress(12, OWN_SUBNET), "--erase-ms", "0", "--delay-ms", "100"} + faults},
                  error),
        qPrintable(error));
    const QStringList boards{Board(*sims[0]), Board(*sims[1])};
    LiveFleet fleet(IpArguments(sims) + QStringList{"--json"} + cliArgs + QStringList{file("slow.hex")});
    QVERIFY(fleet.process().waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(fleet.allProgramming(boards), 60000);
    const int before = fleet.events().size();

    // Past the limit, with a margin for the fleet's watch.
    QTest::qWait(limitMs + 4000);
    const QList<QJsonObject> events = fleet.events();
    for (const QString &board : boards) {
        int progress = 0;
        qint64 firstRecords = -1;
        qint64 lastRecords = -1;
        for (int i = 0; i < events.size(); ++i) {
            const QJsonObject &e = events[i];
            if (e.value("board") != board)
                continue;
            QVERIFY2(!e.contains("status"), qPrintable(QJsonDocument(e).toJson()));
            if (i < before || e.value("event") != "progress")
                continue;
            ++progress;
            lastRecords = e.value("records").toInt();
            firstRecords = firstRecords < 0 ? lastRecords : firstRecords;
        }
        // About one a second; fewer on a loaded machine, but far more than the one whole
        // percent this file reaches in that time.
        QVERIFY2(progress >= limitMs / 2000, qPrintable(board + ": " + QString::number(progress)));
        QVERIFY2(lastRecords > firstRecords, qPrintable(board));
    }
    QCOMPARE(ChildrenOf(fleet.process().processId()), QList<qint64>());

    // Stopped by the test: both interrupted, neither failed.
    QCOMPARE(::kill(pid_t(fleet.process().processId()), SIGTERM), 0);
    QVERIFY(fleet.process().waitForFinished(30000));
    QCOMPARE(fleet.process().exitCode(), 143);
    const QMap<QString, QJsonObject> results = SummaryBoards(SummaryOf(fleet.events()));
    for (const QString &board : boards)
        QCOMPARE(results.value(board).value("result").toString(), QString("interrupted"));
}

// A child in a phase that is silent for longer than the fleet's margin is left to its
// own tries: the board's end is the child's, not the fleet's.
void tst_Fleet::longSilentPhase_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result"); // the summary's result column

    QTest::newRow("a silent board, --connect-timeout 20")
        << QStringList{"--silent"} << QStringList{"--connect-timeout", "20"} << 3
        << "failed: no answer to READ_BOOT_INFO from BOARD (100 tries, 200 ms apart)";
    QTest::newRow("an erase of 18 s, --erase-delay 20000")
        << QStringList{"--erase-ms", "18000"} << QStringList{"--erase-tries", "1", "--erase-delay", "20000"} << 0
        << "verified";
}

void tst_Fleet::longSilentPhase()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, status);
    QFETCH(QString, result);

    Sims sims;
    QString error;
    QVERIFY2(StartSims(sims,
                       {QStringList{"--ip", TestAddress(21, OWN_SUBNET)} + simArgs,
                        {"--ip", TestAddress(22, OWN_SUBNET), "--erase-ms", "0"}},
                       error),
             qPrintable(error));
    CliResult run;
    QVERIFY2(RunCli(IpArguments(sims) + cliArgs + QStringList{file("small.hex")}, run, error, FLEET_RUN),
             qPrintable(error));
    QVERIFY2(run.exitCode == (status ? 6 : 0), run.out.constData());
    QStringList table = Lines(run.out);
    QCOMPARE(table.size(), 4);
    const QStringList slow = table[1].split(QRegularExpression("  +"));
    QCOMPARE(slow.first(), Board(*sims[0]));
    QCOMPARE(slow.mid(4).join("  "), QString(result).replace("BOARD", Board(*sims[0])));
    QVERIFY2(table[2].endsWith("  verified"), qPrintable(table[2]));
}

// --boards given twice reads both files.
void tst_Fleet::boardsFilesAddUp()
{
    Sims sims;
    QString error;
    QVERIFY2(StartSims(sims,
                       {{"--ip", TestAddress(31, OWN_SUBNET), "--erase-ms", "0"},
                        {"--ip", TestAddress(32, OWN_SUBNET), "--erase-ms", "0"}},
                       error),
             qPrintable(error));
    for (int i = 0; i < 2; ++i) {
        QFile boards(file(QString("line-%1.txt").arg(i)));
        QVERIFY(boards.open(QIODevice::WriteOnly));
        boards.write("# bench " + QByteArray::number(i) + "\n" + sims[std::size_t(i)]->address().toUtf8() + "\n");
    }
    CliResult run;
    QVERIFY2(RunCli({"--boards", file("line-0.txt"), "--boards", file("line-1.txt"), "--json", file("small.hex")}, run,
                    error, FLEET_RUN),
             qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QMap<QString, QJsonObject> results = SummaryBoards(SummaryOf(JsonLines(run.out, error)));
    QCOMPARE(results.keys(), QStringList({Board(*sims[0]), Board(*sims[1])}));
    for (const QJsonObject &r : results)
        QCOMPARE(r.value("result").toString(), QString("verified"));
}

// --skip-current, --attempts and --crc-slices go to every board's run. A board that holds the file is left
// unchanged, a blank one upgraded in one session, one that stops answering in the middle
// of its first session verified at its second; the events, the summary, the records and
// the table say so, and the boards' transcripts show the sessions.
void tst_Fleet::attemptsAndUnchanged()
{
    const QString a = TestAddress(41, OWN_SUBNET);
    const QString b = TestAddress(42, OWN_SUBNET);
    const QString c = TestAddress(43, OWN_SUBNET);
    // Five requests answered (READ_BOOT_INFO, READ_CRC, ERASE_FLASH, two batches), then
    // nothing until the next READ_BOOT_INFO.
    const QStringList outage{"--ip", c, "--erase-ms", "0", "--outage-after", "5"};
    Sims sims;
    QString error;
    QVERIFY2(StartSims(sims, {{"--ip", a, "--erase-ms", "0"}, {"--ip", b, "--erase-ms", "0"}, outage}, error),
             qPrintable(error));
    CliResult run;
    QVERIFY2(RunCli({"--ip", a, "--quiet", file("small.hex")}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(Fence(*sims[0], error), qPrintable(error));
    const int before = sims[0]->transcript().size();

    const QStringList options{"--skip-current", "--attempts",      "3",  "--program-tries", "2",
                              "--program-delay", "50",      "--crc-slices", "2"};
    QTemporaryDir records;
    const QString report = records.filePath("report.jsonl");
    QVERIFY2(RunCli(IpArguments(sims) + options + QStringList{"--json", "--report", report, file("small.hex")}, run,
                    error, FLEET_RUN),
             qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.out.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    const QString upgrade = "connected,compared,erased,progress*,";
    QCOMPARE(EventShape(events, Board(*sims[0])), QString("connected,unchanged"));
    QCOMPARE(EventShape(events, Board(*sims[1])), upgrade + "verifying,verified");
    QCOMPARE(EventShape(events, Board(*sims[2])), upgrade + "retrying," + upgrade + "verifying,verified");
    const QJsonObject summary = SummaryOf(events);
    QCOMPARE(summary.value("status").toInt(-1), 0);
    const QMap<QString, QJsonObject> results = SummaryBoards(summary);
    const QMap<QString, QPair<QString, int>> expected{
        {Board(*sims[0]), {"unchanged", 1}}, {Board(*sims[1]), {"verified", 1}}, {Board(*sims[2]), {"verified", 2}}};
    QCOMPARE(results.keys(), expected.keys());
    QMap<QString, QJsonObject> recorded;
    for (const QByteArray &line : ReadAll(report).split('\n'))
        if (!line.isEmpty())
            recorded.insert(QJsonDocument::fromJson(line).object().value("board").toString(),
                            QJsonDocument::fromJson(line).object());
    QCOMPARE(recorded.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QJsonObject &r = results.value(it.key());
        QCOMPARE(r.value("result").toString(), it.value().first);
        QCOMPARE(r.value("attempts").toInt(), it.value().second);
        QCOMPARE(r.value("crc").toInt(-1), int(CalculateCrcOf(small_)));
        QCOMPARE(recorded.value(it.key()).value("result").toString(), it.value().first);
        QCOMPARE(recorded.value(it.key()).value("attempts").toInt(), it.value().second);
        QCOMPARE(recorded.value(it.key()).value("boardCrc").toInt(-1), int(CalculateCrcOf(small_)));
        QCOMPARE(recorded.value(it.key()).value("slices").toInt(-1), 2);
    }
    for (const QJsonObject &e : events) {
        if (e.value("event") == "retrying") {
            QCOMPARE(e.value("board").toString(), Board(*sims[2]));
            QCOMPARE(e.value("attempt").toInt(), 1);
            QCOMPARE(e.value("of").toInt(), 3);
            QVERIFY2(e.value("reason").toString().startsWith("no answer to PROGRAM_FLASH"),
                     qPrintable(e.value("reason").toString()));
        }
    }

    // The board that holds the file matched the whole range and its 2 slices.
    const QList<QStringList> sessions{
        {"READ_BOOT_INFO", "READ_CRC", "READ_CRC", "READ_CRC"},
        {"READ_BOOT_INFO", "READ_CRC", "ERASE_FLASH"},
        {"READ_BOOT_INFO", "READ_CRC", "ERASE_FLASH", "READ_BOOT_INFO", "READ_CRC", "ERASE_FLASH"}};
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(Fence(*sims[std::size_t(i)], error), qPrintable(error));
        QStringList commands = Commands(sims[std::size_t(i)]->transcript(), i == 0 ? before : 0);
        commands.removeAll("PROGRAM_FLASH");
        for (int crc = 0; i > 0 && crc < 3; ++crc)
            QCOMPARE(commands.takeLast(), QString("READ_CRC")); // the verification, in 2 slices
        QCOMPARE(commands, sessions[i]);
    }
    for (int i : {1, 2}) {
        QVERIFY(sims[std::size_t(i)]->stop());
        HexImage dump;
        QVERIFY2(sims[std::size_t(i)]->readDump(dump, &error), qPrintable(error));
        QVERIFY2(dump.bytes == small_.bytes, qPrintable(Board(*sims[std::size_t(i)])));
    }

    // Again, as a table, with a blank board in the third one's place that fails alike.
    sims[1] = std::make_unique<SimProcess>(QStringList{"--ip", b, "--erase-ms", "0"});
    sims[2] = std::make_unique<SimProcess>(outage);
    for (int i : {1, 2})
        QVERIFY2(sims[std::size_t(i)]->start(), qPrintable(sims[std::size_t(i)]->errorString()));
    QVERIFY2(RunCli({"--ip", b, "--quiet", file("small.hex")}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(RunCli(IpArguments(sims) + options + QStringList{file("small.hex")}, run, error, FLEET_RUN),
             qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.out.constData());
    QStringList table = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(table.size(), 5);
    QCOMPARE(table.takeLast(), QString("3 of 3 boards succeeded (2 unchanged)"));
    const QStringList resultColumn{"unchanged", "unchanged", "verified after 2 attempts"};
    for (int i = 0; i < 3; ++i) {
        const QStringList cells = table[i + 1].split(QRegularExpression("  +"));
        QCOMPARE(cells.first(), Board(*sims[std::size_t(i)]));
        QCOMPARE(cells.mid(4).join("  "), resultColumn[i]);
    }
    const QString third = Board(*sims[2]);
    const QStringList notes =
        QString::fromUtf8(run.err).split('\n').filter(QRegularExpression("^" + QRegularExpression::escape(third)
                                                                         + ": attempt 1 of 3 failed: no answer to "
                                                                           "PROGRAM_FLASH .*; trying again$"));
    QCOMPARE(notes.size(), 1);
}

QTEST_GUILESS_MAIN(tst_Fleet)
#include "tst_fleet.moc"
