// The upgrade run from the window: Start pressed against the board simulator, what
// the window shows on each refresh, what goes to standard output, what the board
// ends up holding, and how runs end: completed, refused, unanswered, window closed.

#include "Firmware.h"
#include "FirmwareLoad.h"
#include "HexImage.h"
#include "SimProcess.h"
#include "StrictMessages.h"
#include "TestNet.h"
#include "UpgradeRun.h"
#include "ostrelin.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kWaiting = QStringLiteral("Waiting to connect to the device");
const QString kErasing = QStringLiteral("Connected, Erasing flash...");
const QString kErased = QStringLiteral("Flash Erased. Programming flash...");
const QString kProgramming = QStringLiteral("Programming flash...");
const QString kVerifying = QStringLiteral("Verifying flash...");
const QString kCompleted = QStringLiteral("Firmware upgrade compleded. Power cycle the system");
const QString kCmdFailed = QStringLiteral("Error in firmware upgrade process");
const QString kNoBoard = QStringLiteral("Unable to connect to the device");
const QString kFileRefused = QStringLiteral("Unable to load firmware file");
const QString kBadAddress = QStringLiteral("Invalid IP address");
const QString kQuitQuestion =
    QStringLiteral("An upgrade is running. Stop it and quit? The board will need a new upgrade.");

// Standard output of a successful run against a board of version 0xab.0x0c.
const std::string kCompletedOutput = "\nConected to Bootloader ver info ab:c\n"
                                     "Erasing flash...\n"
                                     "Flash erased, starting firmware download...\n"
                                     "\n\nFIRMWARE SUCCESSFULLY UPGRADED\n"
                                     "Power Cycle the board\n";

// Collects what is written to it; the callbacks write from the worker thread while
// the test reads, so both sides take the lock.
class LockedStringBuf : public std::streambuf
{
public:
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.push_back(traits_type::to_char_type(ch));
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// std::cout goes into a buffer for the scope's duration. Swap it only while no worker
// runs: std::cout's buffer pointer itself is not guarded.
class CapturedStdout
{
public:
    CapturedStdout()
        : previous_(std::cout.rdbuf(&buffer_))
    {}
    ~CapturedStdout() { std::cout.rdbuf(previous_); }
    CapturedStdout(const CapturedStdout &) = delete;
    CapturedStdout &operator=(const CapturedStdout &) = delete;
    std::string text() const { return buffer_.text(); }

private:
    LockedStringBuf buffer_;
    std::streambuf *previous_;
};

// Every value `status` takes, sampled on a thread of its own every 200 us: a state
// that lasts one answer of the simulator (100 ms with --delay-ms 100) cannot slip by,
// where the window's 100 ms refresh may miss it on a busy machine.
class StatusTrail
{
public:
    StatusTrail()
        : thread_([this] {
            int last = seen_.back();
            while (!stop_) {
                const int now = status.load();
                if (now != last) {
                    seen_.push_back(now);
                    last = now;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        })
    {}
    ~StatusTrail() { finish(); }
    StatusTrail(const StatusTrail &) = delete;
    StatusTrail &operator=(const StatusTrail &) = delete;

    // Stops sampling; the values seen, in order, without repeats, e.g. "0 1 2 3 4".
    QString finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        QStringList values;
        for (int v : seen_)
            values << QString::number(v);
        return values.join(' ');
    }

private:
    std::atomic<bool> stop_{false};
    // The first value is taken on the constructing thread, before the test goes on;
    // the rest are written by the sampler until it is joined.
    std::vector<int> seen_{status.load()};
    std::thread thread_;
};

// Answers each modal message box that comes up (as QMessageBox::question does) by
// pressing `answer`, and records what it asked. Polls every 20 ms while it exists.
class MessageBoxAnswerer
{
public:
    struct Asked
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };

    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == answered_)
                return;
            answered_ = box;
            asked.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                             box->standardButton(box->defaultButton())});
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject(); // not a question this test expects: end it, the record shows it
        });
        timer_.start(20);
    }

    QVector<Asked> asked;

private:
    QTimer timer_;
    QPointer<QMessageBox> answered_;
};

// The message boxes the window shows at the moment.
QList<QMessageBox *> OpenBoxes(Ostrelin &window)
{
    QList<QMessageBox *> open;
    for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
        if (box->isVisible())
            open << box;
    }
    return open;
}

QTimer *RefreshTimer(Ostrelin &window)
{
    return window.findChild<QTimer *>(QStringLiteral("refreshTimer"));
}

// What the window showed after each refresh. Connected after the window's own slot,
// so an entry is what that tick left on screen. The clock starts at attach().
struct TickLog
{
    struct Tick
    {
        qint64 ms;
        QString text;
        int bar;
        bool startEnabled;
    };

    void attach(Ostrelin &window)
    {
        clock.start();
        QObject::connect(RefreshTimer(window), &QTimer::timeout, &window, [this] {
            ticks.push_back({clock.elapsed(), lbS->text(), pB->value(), startButton->isEnabled()});
        });
    }

    // The texts shown, each run of equal texts once.
    QStringList texts(int from = 0) const
    {
        QStringList out;
        for (int i = from; i < ticks.size(); ++i) {
            if (out.isEmpty() || out.last() != ticks[i].text)
                out << ticks[i].text;
        }
        return out;
    }

    qint64 firstTimeOf(const QString &text) const
    {
        for (const Tick &t : ticks) {
            if (t.text == text)
                return t.ms;
        }
        return -1;
    }

    QElapsedTimer clock;
    QVector<Tick> ticks;
};

bool IsSubsequence(const QStringList &part, const QStringList &whole)
{
    int at = 0;
    for (const QString &s : part) {
        while (at < whole.size() && whole[at] != s)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

// Types the board's address into the IP field, puts the file's path in its field and
// clicks Start, as the operator would.
void PressStart(Ostrelin &window, const QString &ip, const QString &file)
{
    auto *ipEdit = window.findChild<QLineEdit *>(QStringLiteral("ipAddress"));
    auto *path = window.findChild<QLineEdit *>(QStringLiteral("filePath"));
    QVERIFY(ipEdit && path && startButton);
    ipEdit->clear();
    QTest::keyClicks(ipEdit, ip);
    QCOMPARE(ipEdit->text(), ip);
    path->setText(file);
    QVERIFY(startButton->isEnabled());
    QTest::mouseClick(startButton, Qt::LeftButton);
}

void ShowWindow(Ostrelin &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(RefreshTimer(window));
}

int CountCommand(const QList<TranscriptEntry> &transcript, const QString &command)
{
    int n = 0;
    for (const TranscriptEntry &e : transcript)
        n += e.command == command ? 1 : 0;
    return n;
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class tst_Upgrade : public QObject
{
    Q_OBJECT

public:
    // Run by QTEST_MAIN before the application object exists.
    static void initMain() { UsePrivateRuntimeDir(); }

private slots:
    void initTestCase();
    void init();

    void completeRun();
    void refusedFile_data();
    void refusedFile();
    void elfFile();
    void invalidAddress_data();
    void invalidAddress();
    void startEmptiesBar_data();
    void startEmptiesBar();
    void fileNames_data();
    void fileNames();
    void unanswered_data();
    void unanswered();
    void verification_data();
    void verification();
    void secondRun();
    void progress_data();
    void progress();
    void closeIdle();
    void closeMidRun_data();
    void closeMidRun();
    void exitsCleanly_data();
    void exitsCleanly();

private:
    // Firmware at the start of the board's application flash; its path, or empty with
    // the reason in firmwareError.
    QString firmware(const QString &name, int size, quint32 seed, HexProducer producer, int recordBytes = 16);

    QTemporaryDir files;
    QString firmwareError;
};

void tst_Upgrade::initTestCase()
{
    InstallStrictMessageHandler();
    // Tests close windows themselves; the last one closed must not post a quit that
    // would end every later wait at once.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(files.isValid());
}

// As at program start: each test function sees the run state a fresh program has.
void tst_Upgrade::init()
{
    status = RUN_WAITING;
    last_progress = 0.0f;
}

QString tst_Upgrade::firmware(const QString &name, int size, quint32 seed, HexProducer producer, int recordBytes)
{
    QString path;
    if (!MakeFirmware(files.path(), name, FirmwareBytes(size, seed), 0x1D000000, producer, &path, &firmwareError,
                      recordBytes))
        return QString();
    return path;
}

// A whole run against a board that answers every request after 100 ms: every state in
// order, the exact console lines, the bar at 100 and Start enabled at the end, and the
// board holding exactly the file's bytes.
void tst_Upgrade::completeRun()
{
    const QString hex = firmware("complete.hex", 3000, 1, HexProducer::Objcopy);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    HexImage file;
    QString error;
    QVERIFY2(ReadHexImage(hex, file, &error), qPrintable(error));

    SimProcess sim({"--ip", TestAddress(70), "--delay-ms", "100", "--version", "171.12"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    TickLog log;
    Ostrelin window;
    log.attach(window);
    QCOMPARE(lbS->text(), QStringLiteral("Wait to start..."));
    ShowWindow(window);
    QCOMPARE(RefreshTimer(window)->interval(), 100);
    QVERIFY(!RefreshTimer(window)->isSingleShot());

    // The first refresh replaces the form's text with the idle one.
    QTRY_VERIFY_WITH_TIMEOUT(!log.ticks.isEmpty(), 5000);
    QCOMPARE(log.ticks.first().text, kWaiting);
    QCOMPARE(log.ticks.first().bar, 0);

    CapturedStdout out;
    StatusTrail trail;
    const int before = log.ticks.size();
    PressStart(window, TestAddress(70), hex);
    QVERIFY(!startButton->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 60000);
    // Waiting, erasing, erased, programming, verifying, completed.
    QCOMPARE(trail.finish(), QStringLiteral("0 1 2 3 5 4"));
    QCOMPARE(out.text(), kCompletedOutput);
    QCOMPARE(pB->value(), 100);
    QVERIFY(startButton->isEnabled());
    QVERIFY(bl.ThreadKilled);
    QCOMPARE(bl.GetPortOpenStatus(), FALSE);

    // What the refresh showed: the table's texts in its order, Start held disabled
    // until the final tick, the bar never going back.
    const QStringList shown = log.texts(before);
    QVERIFY2(IsSubsequence(shown, {kWaiting, kErasing, kErased, kProgramming, kVerifying, kCompleted}),
             qPrintable(shown.join(" | ")));
    QCOMPARE(shown.first(), kWaiting);
    QVERIFY2(shown.contains(kErasing) && shown.contains(kProgramming), qPrintable(shown.join(" | ")));
    int lastBar = 0;
    for (int i = before; i < log.ticks.size(); ++i) {
        const TickLog::Tick &t = log.ticks[i];
        QVERIFY2(t.bar >= lastBar, qPrintable(QString("bar %1 after %2").arg(t.bar).arg(lastBar)));
        lastBar = t.bar;
        QCOMPARE(t.startEnabled, t.text == kCompleted);
    }

    const QList<TranscriptEntry> transcript = sim.transcript();
    QCOMPARE(CountCommand(transcript, "READ_BOOT_INFO"), 1);
    QCOMPARE(CountCommand(transcript, "ERASE_FLASH"), 1);
    // The whole range, then its 4 slices.
    QCOMPARE(CountCommand(transcript, "READ_CRC"), 5);
    QCOMPARE(transcript.last().command, QStringLiteral("READ_CRC"));
    QCOMPARE(transcript.last().fields.value("crc"), QStringLiteral("match"));
    int records = 0;
    for (const TranscriptEntry &e : transcript) {
        QCOMPARE(e.answer, QStringLiteral("sent"));
        if (e.command == "PROGRAM_FLASH") {
            QVERIFY(e.records >= 1 && e.records <= 11);
            records += e.records;
        }
    }
    QCOMPARE(records, int(file.records.size()));

    QVERIFY(sim.stop());
    HexImage dump;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    QCOMPARE(dump.bytes.size(), file.bytes.size());
    QVERIFY(dump.bytes == file.bytes);
}

void tst_Upgrade::refusedFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason"); // part of the refusal line
    QTest::addColumn<QString>("advice"); // the window's own words after the reason

    QTest::newRow("missing file") << files.filePath("absent.hex") << "absent.hex: cannot open: " << QString();

    // A real producer's file with one checksum spoiled, on its third line.
    const QString good = firmware("spoiled-src.hex", 256, 2, HexProducer::SrecCat);
    QVERIFY2(!good.isEmpty(), qPrintable(firmwareError));
    QList<QByteArray> lines = ReadFile(good).split('\n');
    QVERIFY(lines.size() > 3);
    QByteArray &third = lines[2];
    third[third.size() - 1] = third.endsWith('0') ? '1' : '0';
    const QString spoiled = files.filePath("spoiled.hex");
    QVERIFY(WriteFile(spoiled, lines.join('\n')));
    QTest::newRow("bad checksum") << spoiled << "spoiled.hex:3: checksum is " << QString();

    const QString text = files.filePath("notes.hex");
    QVERIFY(WriteFile(text, "release notes\n"));
    // What no format is told from may be a raw binary, which has no addresses: only the
    // command line takes its base.
    const QString binaryAdvice = "\nA raw binary needs a base address, which only the command line takes: "
                                 "ostrelin-cli flash --base ADDRESS FILE";
    QTest::newRow("not a firmware file") << text << "notes.hex: neither Intel HEX, S-records nor ELF" << binaryAdvice;
    const QString bin = files.filePath("firmware.bin");
    QVERIFY(WriteFile(bin, FirmwareBytes(256, 4)));
    QTest::newRow("raw binary") << bin << "firmware.bin: neither Intel HEX, S-records nor ELF: the file starts "
                                << binaryAdvice;

    // Well formed, but all of it in the boot flash: erasing the board for it would leave
    // it with no application and a "verified" empty range.
    QString bootOnly;
    QVERIFY2(MakeFirmware(files.path(), "boot-only.hex", FirmwareBytes(256, 3), 0x1FC00000, HexProducer::Objcopy,
                          &bootOnly, &firmwareError),
             qPrintable(firmwareError));
    QTest::newRow("nothing for the application flash")
        << bootOnly << "boot-only.hex: no data for the application flash (0x9D000000-0x9D4FFFFF)" << QString();
}

// A refused file: its message stays over the refreshes until the next Start, the
// reason is printed and shown in a warning that does not hold up the refresh, and the
// board hears nothing until a good file is started.
void tst_Upgrade::refusedFile()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(QString, advice);

    CHexManager probe;
    FirmwareOrigin origin;
    const std::string why = LoadFirmwareFile(probe, QFile::encodeName(path).constData(), origin) + advice.toStdString();
    const std::string expected = why + "\n";
    QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());

    SimProcess sim({"--ip", TestAddress(71), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    TickLog log;
    Ostrelin window;
    log.attach(window);
    ShowWindow(window);
    QTRY_VERIFY_WITH_TIMEOUT(!log.ticks.isEmpty(), 5000);

    {
        CapturedStdout out;
        PressStart(window, TestAddress(71), path);
        const int before = log.ticks.size();
        QCOMPARE(lbS->text(), kFileRefused);
        QVERIFY(startButton->isEnabled());
        QCOMPARE(out.text(), expected);

        const QList<QMessageBox *> boxes = OpenBoxes(window);
        QCOMPARE(boxes.size(), 1);
        QMessageBox *box = boxes.first();
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->windowTitle(), QStringLiteral("Ostrelin"));
        QCOMPARE(box->text(), kFileRefused);
        QCOMPARE(box->informativeText(), QString::fromLocal8Bit(why.c_str()));
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->windowModality(), Qt::WindowModal);

        // Ten refreshes later (a second) the message still stands and nothing was sent.
        QTRY_VERIFY_WITH_TIMEOUT(log.ticks.size() >= before + 10, 10000);
        for (int i = before; i < log.ticks.size(); ++i) {
            QCOMPARE(log.ticks[i].text, kFileRefused);
            QVERIFY(log.ticks[i].startEnabled);
        }
        QVERIFY(sim.transcript().isEmpty());
        QCOMPARE(bl.GetPortOpenStatus(), FALSE);
        QCOMPARE(out.text(), expected);

        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(OpenBoxes(window).isEmpty(), 5000);
        QCOMPARE(lbS->text(), kFileRefused);
    }

    // The next Start, with a good file, replaces the message and is the first the board hears.
    const QString good = firmware("after-refusal.hex", 64, 3, HexProducer::Objcopy);
    QVERIFY2(!good.isEmpty(), qPrintable(firmwareError));
    CapturedStdout quiet;
    PressStart(window, TestAddress(71), good);
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 30000);
    QVERIFY(OpenBoxes(window).isEmpty());
    const QList<TranscriptEntry> transcript = sim.transcript();
    QVERIFY(!transcript.isEmpty());
    QCOMPARE(transcript.first().command, QStringLiteral("READ_BOOT_INFO"));
    QCOMPARE(CountCommand(transcript, "READ_BOOT_INFO"), 1);
}

// The linker's ELF file as it is: the board ends up holding what objcopy's Intel HEX of
// it holds.
void tst_Upgrade::elfFile()
{
    QString elf;
    QVERIFY2(MakeMipsElf(files.path(), "window.elf", FirmwareBytes(5000, 5), FirmwareBytes(100, 6), 64,
                         ElfVariant::Little32, &elf, &firmwareError),
             qPrintable(firmwareError));
    const QString hex = files.filePath("window-elf.hex");
    QVERIFY2(RunTool("mipsel-linux-gnu-objcopy", {"-O", "ihex", elf, hex}, &firmwareError), qPrintable(firmwareError));
    HexImage expected;
    QVERIFY(ReadHexImage(hex, expected));

    SimProcess sim({"--ip", TestAddress(79), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Ostrelin window;
    ShowWindow(window);
    CapturedStdout quiet;
    PressStart(window, TestAddress(79), elf);
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 30000);
    QVERIFY(sim.stop());
    HexImage dump;
    QString error;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    QVERIFY(dump.bytes == expected.bytes);
}

void tst_Upgrade::invalidAddress_data()
{
    QTest::addColumn<QString>("typed");
    // Hosts of the test block a loose reading reaches; no other suite's boards live there,
    // since CTest runs two suites at once.
    QTest::addColumn<QList<int>>("misread");

    const QString net = TestNet();
    const QString second = net.section('.', 1, 1);
    QTest::newRow("leading zeros") << net + ".0.010" << QList<int>{8, 10}; // octal, decimal
    QTest::newRow("hexadecimal") << "0x7f." + second + ".0.44" << QList<int>{44};
    QTest::newRow("shortened") << net + ".45" << QList<int>{45}; // the last part fills two octets
    QTest::newRow("octet above 255") << net + ".0.256" << QList<int>{};
    QTest::newRow("padded with spaces") << " " + TestAddress(46) + " " << QList<int>{46};
    QTest::newRow("hostname") << "board.invalid" << QList<int>{};
    QTest::newRow("empty") << "" << QList<int>{};
}

// An address that is not strict dotted decimal is refused by Start at once: the status
// line says so until the next Start, no socket is opened and no board hears anything,
// also none at an address a loose reading of the text would reach. Typed right, the
// same address then upgrades the board there.
void tst_Upgrade::invalidAddress()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, misread);

    const QString hex = firmware("address.hex", 64, 8, HexProducer::Objcopy);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    const QList<int> hosts = misread.isEmpty() ? QList<int>{76} : misread;
    std::vector<std::unique_ptr<SimProcess>> boards;
    for (int host : hosts) {
        boards.push_back(std::make_unique<SimProcess>(QStringList{"--ip", TestAddress(host), "--erase-ms", "0"}));
        QVERIFY2(boards.back()->start(), qPrintable(boards.back()->errorString()));
    }

    TickLog log;
    Ostrelin window;
    log.attach(window);
    ShowWindow(window);
    QTRY_VERIFY_WITH_TIMEOUT(!log.ticks.isEmpty(), 5000);

    {
        CapturedStdout out;
        PressStart(window, typed, hex);
        // Within the click, before any refresh.
        QCOMPARE(lbS->text(), kBadAddress);
        QCOMPARE(status.load(), int(RUN_BAD_ADDRESS));
        QVERIFY(startButton->isEnabled());
        QCOMPARE(bl.GetPortOpenStatus(), FALSE);
        QVERIFY(OpenBoxes(window).isEmpty());

        const int before = log.ticks.size();
        QTRY_VERIFY_WITH_TIMEOUT(log.ticks.size() >= before + 10, 10000);
        for (int i = before; i < log.ticks.size(); ++i) {
            QCOMPARE(log.ticks[i].text, kBadAddress);
            QVERIFY(log.ticks[i].startEnabled);
        }
        for (const auto &board : boards)
            QVERIFY2(board->transcript().isEmpty(), qPrintable(board->address()));
        QCOMPARE(out.text(), std::string());
    }

    CapturedStdout quiet;
    for (const auto &board : boards) {
        PressStart(window, board->address(), hex);
        QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 30000);
        const QList<TranscriptEntry> transcript = board->transcript();
        QVERIFY(!transcript.isEmpty());
        QCOMPARE(transcript.first().command, QStringLiteral("READ_BOOT_INFO"));
        QCOMPARE(CountCommand(transcript, "READ_BOOT_INFO"), 1);
    }
}

void tst_Upgrade::startEmptiesBar_data()
{
    QTest::addColumn<QString>("ip");   // empty: the board's
    QTest::addColumn<QString>("file"); // empty: the good file
    QTest::addColumn<QString>("text"); // the status line from then on

    QTest::newRow("address refused") << "board.invalid" << QString() << kBadAddress;
    QTest::newRow("file refused") << QString() << files.filePath("absent.hex") << kFileRefused;
}

// After a completed run the bar stands at 100; Start empties it at once, also when it
// refuses what it was given, and the refreshes keep it empty.
void tst_Upgrade::startEmptiesBar()
{
    QFETCH(QString, ip);
    QFETCH(QString, file);
    QFETCH(QString, text);

    const QString good = firmware("bar.hex", 512, 9, HexProducer::Objcopy);
    QVERIFY2(!good.isEmpty(), qPrintable(firmwareError));
    SimProcess sim({"--ip", TestAddress(78), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    TickLog log;
    Ostrelin window;
    log.attach(window);
    ShowWindow(window);
    CapturedStdout out;
    PressStart(window, TestAddress(78), good);
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 30000);
    QCOMPARE(pB->value(), 100);

    const int before = log.ticks.size();
    PressStart(window, ip.isEmpty() ? TestAddress(78) : ip, file.isEmpty() ? good : file);
    QCOMPARE(pB->value(), 0);
    QCOMPARE(lbS->text(), text);
    QTRY_VERIFY_WITH_TIMEOUT(log.ticks.size() >= before + 5, 10000);
    for (int i = before; i < log.ticks.size(); ++i) {
        QCOMPARE(log.ticks[i].bar, 0);
        QCOMPARE(log.ticks[i].text, text);
    }
    QCOMPARE(CountCommand(sim.transcript(), "READ_BOOT_INFO"), 1);
    for (QMessageBox *box : OpenBoxes(window))
        box->accept();
}

void tst_Upgrade::fileNames_data()
{
    QTest::addColumn<QByteArray>("name");  // of the firmware file in its folder, as bytes
    QTest::addColumn<QByteArray>("given"); // the name given on the command line; empty: none
    QTest::addColumn<bool>("typed");       // the file's name typed into the field afterwards

    QTest::newRow("UTF-8 name, typed") << QByteArray("pr\xc3\xbc"
                                                     "fung-\xc3\x9f.hex")
                                       << QByteArray() << true;
    QTest::newRow("name that is not UTF-8, from the command line")
        << QByteArray("fw-\xff\xfe.hex") << QByteArray("fw-\xff\xfe.hex") << false;
    QTest::newRow("typed over a name from the command line")
        << QByteArray("typed.hex") << QByteArray("gone-\xff.hex") << true;
}

// The HEX manager opens the file by the bytes of its name: a typed name goes as the
// system encodes it, a name from the command line as the very bytes given, while the
// field still shows it.
void tst_Upgrade::fileNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, given);
    QFETCH(bool, typed);

    const QString source = firmware("names-src.hex", 300, 10, HexProducer::SrecCat);
    QVERIFY2(!source.isEmpty(), qPrintable(firmwareError));
    const QByteArray content = ReadFile(source);
    QVERIFY(!content.isEmpty());
    const QByteArray folder = QFile::encodeName(files.path()) + "/names/";
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    const QByteArray target = folder + name;
    // QTemporaryDir cannot remove a name that does not decode: the test removes its file.
    const auto removeFile = qScopeGuard([target] { std::remove(target.constData()); });
    {
        std::FILE *f = std::fopen(target.constData(), "wb");
        QVERIFY(f);
        const auto closeFile = qScopeGuard([f] { std::fclose(f); });
        QCOMPARE(std::fwrite(content.constData(), 1, size_t(content.size()), f), size_t(content.size()));
    }

    SimProcess sim({"--ip", TestAddress(77), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Ostrelin window;
    ShowWindow(window);
    auto *path = window.findChild<QLineEdit *>(QStringLiteral("filePath"));
    QVERIFY(path);
    if (!given.isEmpty())
        window.setFirmwareFile(folder + given);
    if (typed)
        path->setText(QFile::decodeName(target));

    CapturedStdout out;
    PressStart(window, TestAddress(77), path->text());
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 30000);
    const QList<TranscriptEntry> transcript = sim.transcript();
    QCOMPARE(transcript.last().command, QStringLiteral("READ_CRC"));
    QCOMPARE(transcript.last().fields.value("crc"), QStringLiteral("match"));
}

void tst_Upgrade::unanswered_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("command"); // the one left unanswered
    QTest::addColumn<int>("answered");    // requests answered before it
    QTest::addColumn<int>("sends");       // its tries
    QTest::addColumn<int>("minMs");       // failure shown, after its first send
    QTest::addColumn<int>("maxMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("output");

    const QString connected = "\nConected to Bootloader ver info 1:0\nErasing flash...\n";
    const QString wrong = "\nSomething went wrong in firmware upgrade process\n";
    QTest::newRow("PROGRAM_FLASH, 3 x 500 ms")
        << QStringList{"--silent-after", "2"} << "PROGRAM_FLASH" << 2 << 3 << 1250 << 5000 << kCmdFailed
        << connected + "Flash erased, starting firmware download...\n" + wrong;
    QTest::newRow("ERASE_FLASH, 3 x 5000 ms") << QStringList{"--silent-after", "1"} << "ERASE_FLASH" << 1 << 3 << 14000
                                              << 21000 << kCmdFailed << connected + wrong;
    QTest::newRow("READ_BOOT_INFO, 200 x 200 ms") << QStringList{"--silent"} << "READ_BOOT_INFO" << 0 << 200 << 39700
                                                  << 55000 << kNoBoard << "\nUnable to connect to the board\n";
}

// A request that stays unanswered ends the run one retry delay after its last try
// (tries x delay after the first): the failure text, the console line, Start enabled,
// the worker stopped and the port closed.
void tst_Upgrade::unanswered()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, command);
    QFETCH(int, answered);
    QFETCH(int, sends);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QFETCH(QString, text);
    QFETCH(QString, output);

    const QString hex = firmware("unanswered.hex", 256, 4, HexProducer::Objcopy);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    // Started before the simulator, whose transcript clock therefore runs behind this
    // one: a loaded machine can only make the failure look later, never earlier.
    QElapsedTimer beforeSim;
    beforeSim.start();
    SimProcess sim(QStringList{"--ip", TestAddress(72)} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    TickLog log;
    Ostrelin window;
    log.attach(window);
    ShowWindow(window);

    CapturedStdout out;
    PressStart(window, TestAddress(72), hex);
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), text, maxMs + 20000);
    QCOMPARE(out.text(), output.toStdString());
    QVERIFY(startButton->isEnabled());
    QVERIFY(bl.ThreadKilled);
    QCOMPARE(bl.GetPortOpenStatus(), FALSE);

    const QList<TranscriptEntry> transcript = sim.transcript();
    QCOMPARE(transcript.size(), answered + sends);
    qint64 firstSend = -1;
    for (int i = 0; i < transcript.size(); ++i) {
        const TranscriptEntry &e = transcript[i];
        if (i < answered) {
            QCOMPARE(e.answer, QStringLiteral("sent"));
            continue;
        }
        QCOMPARE(e.command, command);
        QCOMPARE(e.answer, QStringLiteral("silent"));
        if (firstSend < 0)
            firstSend = e.timeMs;
    }
    const qint64 shownAfter = beforeSim.msecsTo(log.clock) + log.firstTimeOf(text) - firstSend;
    QVERIFY2(shownAfter >= minMs && shownAfter <= maxMs,
             qPrintable(QString("failure shown %1 ms after the first %2").arg(shownAfter).arg(command)));
}

void tst_Upgrade::verification_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readCrc");   // what the board made of the last READ_CRC
    QTest::addColumn<QStringList>("lines"); // console lines after the download started, in order
    QTest::addColumn<int>("size");          // the file's bytes: 256 is one slice, 4096 four
    QTest::addColumn<int>("crcRequests");

    const QString wrong = "Something went wrong in firmware upgrade process";
    QTest::newRow("board holds something else")
        << QStringList{"--lose-writes", "1"} << kCmdFailed << "sent"
        << QStringList{"Firmware verification failed: the board's CRC is 0x", wrong} << 256 << 1;
    QTest::newRow("no CRC in the answer") << QStringList{"--no-crc"} << kCompleted << "sent"
                                          << QStringList{"The board did not report a CRC: the upgrade is not verified",
                                                         "FIRMWARE SUCCESSFULLY UPGRADED", "Power Cycle the board"}
                                          << 256 << 1;
    // The file goes in three frames: READ_CRC is the sixth request.
    QTest::newRow("READ_CRC unanswered") << QStringList{"--silent-after", "5"} << kCmdFailed << "silent"
                                         << QStringList{wrong} << 256 << 3;
    // The window checks the slices too: the whole range's CRC alone does not pass a board.
    QTest::newRow("flash changed keeping its CRC")
        << QStringList{"--corrupt-keeping-crc"} << kCmdFailed << "sent"
        << QStringList{"Firmware verification failed: the board's CRC of slice 1 of 4 (start 0x9D000000, length 1024)",
                       wrong}
        << 4096 << 4;
    // Unlike a board that reports no CRC at all, one that does for the range but not a slice fails.
    QTest::newRow("a slice without a CRC")
        << QStringList{"--other-crc-ranges", "no-crc"} << kCmdFailed << "sent"
        << QStringList{"Firmware verification failed: the board did not report a CRC for slice 1 of 4", wrong} << 4096
        << 2;
    QTest::newRow("verified in slices") << QStringList{} << kCompleted << "sent"
                                        << QStringList{"FIRMWARE SUCCESSFULLY UPGRADED", "Power Cycle the board"}
                                        << 4096 << 5;
}

// Success is reported only once the board's CRC of the range matches the file's; a
// board that holds something else, or does not answer READ_CRC, ends in the failure.
void tst_Upgrade::verification()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, text);
    QFETCH(QString, readCrc);
    QFETCH(QStringList, lines);
    QFETCH(int, size);
    QFETCH(int, crcRequests);

    const QString hex = firmware("verified.hex", size, 7, HexProducer::Objcopy);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    SimProcess sim(QStringList{"--ip", TestAddress(75)} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    Ostrelin window;
    ShowWindow(window);
    CapturedStdout out;
    PressStart(window, TestAddress(75), hex);
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), text, 30000);
    QTRY_VERIFY(startButton->isEnabled());
    QCOMPARE(bl.GetPortOpenStatus(), FALSE);

    const QString printed = QString::fromStdString(out.text());
    QStringList after = printed.split('\n', Qt::SkipEmptyParts);
    const int started = after.indexOf("Flash erased, starting firmware download...");
    QVERIFY2(started >= 0, qPrintable(printed));
    after = after.mid(started + 1);
    QCOMPARE(after.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(after[i].startsWith(lines[i]), qPrintable(printed));
    QCOMPARE(printed.contains("FIRMWARE SUCCESSFULLY UPGRADED"), text == kCompleted);

    const QList<TranscriptEntry> transcript = sim.transcript();
    if (size == 256)
        QCOMPARE(CountCommand(transcript, "PROGRAM_FLASH"), 3);
    QCOMPARE(CountCommand(transcript, "READ_CRC"), crcRequests);
    QCOMPARE(transcript.last().command, QStringLiteral("READ_CRC"));
    QCOMPARE(transcript.last().answer, readCrc);
}

// After a completed run, Start begins a new one from 0 that completes again and
// programs the new file.
void tst_Upgrade::secondRun()
{
    const QString first = firmware("first.hex", 1500, 5, HexProducer::Objcopy);
    QVERIFY2(!first.isEmpty(), qPrintable(firmwareError));
    const QString second = firmware("second.hex", 2000, 6, HexProducer::SrecCat, 32);
    QVERIFY2(!second.isEmpty(), qPrintable(firmwareError));
    HexImage image;
    QString error;
    QVERIFY2(ReadHexImage(second, image, &error), qPrintable(error));

    SimProcess sim({"--ip", TestAddress(73), "--delay-ms", "100", "--version", "171.12"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    TickLog log;
    Ostrelin window;
    log.attach(window);
    ShowWindow(window);

    CapturedStdout out;
    PressStart(window, TestAddress(73), first);
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 60000);
    QCOMPARE(pB->value(), 100);
    QVERIFY(startButton->isEnabled());
    QCOMPARE(out.text(), kCompletedOutput);

    const int before = log.ticks.size();
    StatusTrail trail;
    PressStart(window, TestAddress(73), second);
    QCOMPARE(pB->value(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(log.ticks.size() > before, 5000);
    QCOMPARE(log.ticks[before].bar, 0);
    QCOMPARE(log.ticks[before].text, kWaiting);
    QVERIFY(!log.ticks[before].startEnabled);

    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 60000);
    // From completed back to waiting, then the whole way again.
    QCOMPARE(trail.finish(), QStringLiteral("4 0 1 2 3 5 4"));
    QCOMPARE(pB->value(), 100);
    QVERIFY(startButton->isEnabled());
    QCOMPARE(out.text(), kCompletedOutput + kCompletedOutput);

    const QList<TranscriptEntry> transcript = sim.transcript();
    QCOMPARE(CountCommand(transcript, "READ_BOOT_INFO"), 2);
    QCOMPARE(CountCommand(transcript, "ERASE_FLASH"), 2);
    QVERIFY(sim.stop());
    HexImage dump;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    QVERIFY(dump.bytes == image.bytes);
}

using Writes = QVector<QPair<int, int>>; // (records sent, total lines) per PROGRAM_FLASH answer

void tst_Upgrade::progress_data()
{
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<double>("published");
    QTest::addColumn<int>("bar");

    QTest::newRow("33.33 % shows 33") << Writes{{1, 3}} << 100.0 / 3 << 33;
    QTest::newRow("50.00 to 50.08 is not published") << Writes{{5000, 10000}, {5008, 10000}} << 50.0 << 50;
    QTest::newRow("50.00 to 50.11 is published") << Writes{{5000, 10000}, {5011, 10000}} << 50.11 << 50;
    QTest::newRow("49.95 to 50.04 is not published: the bar stays at 49")
        << Writes{{4995, 10000}, {5004, 10000}} << 49.95 << 49;
    QTest::newRow("49.95 to 50.06 is published: the bar moves to 50")
        << Writes{{4995, 10000}, {5006, 10000}} << 50.06 << 50;
    QTest::newRow("steps too small alone add up to a published one")
        << Writes{{5000, 10000}, {5006, 10000}, {5012, 10000}} << 50.12 << 50;
    QTest::newRow("the last answer shows 100") << Writes{{189, 190}, {190, 190}} << 100.0 << 100;
    QTest::newRow("no lines counted publishes nothing") << Writes{{0, 0}} << 0.0 << 0;
}

// The progress callback publishes a percentage only when it moved by more than 0.1,
// and the next refresh shows it truncated.
void tst_Upgrade::progress()
{
    QFETCH(Writes, writes);
    QFETCH(double, published);
    QFETCH(int, bar);

    Ostrelin window;
    ShowWindow(window);
    for (const auto &w : writes) {
        std::int32_t args[2] = {w.first, w.second};
        CB_LineWrited(8, args);
    }
    QCOMPARE(status.load(), int(RUN_PROGRAMMING));
    QCOMPARE(last_progress.load(), static_cast<float>(published));

    QSignalSpy tick(RefreshTimer(window), &QTimer::timeout);
    QVERIFY(tick.wait(5000));
    QCOMPARE(pB->value(), bar);
    QCOMPARE(lbS->text(), kProgramming);
}

// The window closed before any run: it closes without asking, and nothing is left
// running or open.
void tst_Upgrade::closeIdle()
{
    auto window = std::make_unique<Ostrelin>();
    ShowWindow(*window);
    MessageBoxAnswerer answerer(QMessageBox::No);
    QSignalSpy tick(RefreshTimer(*window), &QTimer::timeout);
    QVERIFY(tick.wait(5000));
    QCOMPARE(lbS->text(), kWaiting);
    QVERIFY(startButton->isEnabled());
    QVERIFY(window->close());
    QCOMPARE(answerer.asked.size(), 0);
    window.reset();
    QCOMPARE(pB, nullptr);
    QCOMPARE(lbS, nullptr);
    QCOMPARE(startButton, nullptr);
    QCOMPARE(bl.GetPortOpenStatus(), FALSE);
}

void tst_Upgrade::closeMidRun_data()
{
    QTest::addColumn<bool>("quit"); // the answer to the question
    QTest::newRow("Yes stops the run") << true;
    QTest::newRow("No keeps it to its end") << false;
}

// Closing the window in the middle of programming asks first. Yes stops the worker and
// closes the port before the window goes, and the board hears nothing more; No keeps
// the window and the run, which completes, after which the window closes unasked.
void tst_Upgrade::closeMidRun()
{
    QFETCH(bool, quit);

    const QString hex = firmware("midrun.hex", 6000, 7, HexProducer::Objcopy);
    QVERIFY2(!hex.isEmpty(), qPrintable(firmwareError));
    HexImage file;
    QString error;
    QVERIFY2(ReadHexImage(hex, file, &error), qPrintable(error));
    SimProcess sim({"--ip", TestAddress(74), "--delay-ms", "100"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    auto window = std::make_unique<Ostrelin>();
    ShowWindow(*window);
    MessageBoxAnswerer answerer(quit ? QMessageBox::Yes : QMessageBox::No);
    CapturedStdout out;
    PressStart(*window, TestAddress(74), hex);
    QTRY_VERIFY_WITH_TIMEOUT(status == RUN_PROGRAMMING && last_progress > 0.0f, 30000);

    QCOMPARE(window->close(), quit);
    QCOMPARE(answerer.asked.size(), 1);
    const MessageBoxAnswerer::Asked &asked = answerer.asked.first();
    QCOMPARE(asked.title, QStringLiteral("Ostrelin"));
    QCOMPARE(asked.text, kQuitQuestion);
    QCOMPARE(asked.icon, QMessageBox::Question);
    QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(asked.defaultButton, QMessageBox::No);

    if (quit) {
        QVERIFY(!window->isVisible());
        QVERIFY(bl.ThreadKilled);
        QCOMPARE(bl.GetPortOpenStatus(), FALSE);
        QCOMPARE(status.load(), int(RUN_PROGRAMMING));
        // A batch already on its way is logged within moments (a second, on a loaded
        // machine); a worker still running would send again within 500 ms (its retry) or
        // 100 ms (the next batch), in the first wait and again in the second.
        QTest::qWait(1000);
        const int heard = sim.transcript().size();
        QTest::qWait(1200);
        QCOMPARE(sim.transcript().size(), heard);
        QVERIFY(CountCommand(sim.transcript(), "PROGRAM_FLASH") >= 1);
        window.reset();
        QCOMPARE(out.text(), std::string("\nConected to Bootloader ver info 1:0\nErasing flash...\n"
                                         "Flash erased, starting firmware download...\n"));
        return;
    }

    QVERIFY(window->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(lbS->text(), kCompleted, 60000);
    QVERIFY(startButton->isEnabled());
    QVERIFY(QString::fromStdString(out.text()).endsWith("FIRMWARE SUCCESSFULLY UPGRADED\nPower Cycle the board\n"));
    QVERIFY(window->close());
    QCOMPARE(answerer.asked.size(), 1);
    window.reset();
    QVERIFY(sim.stop());
    HexImage dump;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    QVERIFY(dump.bytes == file.bytes);
}

void tst_Upgrade::exitsCleanly_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("row"); // of its table; empty: it has none
    QTest::newRow("idle") << "closeIdle" << QString();
    QTest::newRow("after a run") << "completeRun" << QString();
    QTest::newRow("mid-run") << "closeMidRun"
                             << "Yes stops the run";
}

// The whole process, Qt's teardown and the engine's destruction after main included,
// ends with exit code 0 and not a word on stderr. The child is this program running
// one of the functions above, which close the window in each phase of a run.
void tst_Upgrade::exitsCleanly()
{
    QFETCH(QString, function);
    QFETCH(QString, row);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_FATAL_WARNINGS", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {row.isEmpty() ? function : function + ':' + row});
    QVERIFY2(child.waitForFinished(120000), "the child did not end");
    const QByteArray stdoutText = child.readAllStandardOutput();
    const QByteArray stderrText = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, stderrText.constData());
    QVERIFY2(child.exitCode() == 0, stdoutText.constData());
    QVERIFY2(stderrText.isEmpty(), stderrText.constData());
    const QString passed = "PASS   : tst_Upgrade::" + function + '(' + row + ')';
    QVERIFY2(stdoutText.contains(passed.toUtf8()), stdoutText.constData());
    QVERIFY2(stdoutText.contains(" 0 failed"), stdoutText.constData());
}

QTEST_MAIN(tst_Upgrade)
#include "tst_upgrade.moc"
