// ostrelin-cli as a user runs it: the real program as a child process against the board
// simulator on loopback, its exit status, standard output and error read back, the
// simulator's transcript and dump checked. Each test function has its own address from
// TestAddress(80) on; every run passes --ip.
#include "CliProcess.h"
#include "Crc.h"
#include "EventSchema.h"
#include "Firmware.h"
#include "FrameCodec.h"
#include "HexImage.h"
#include "OstrelinVersion.h"
#include "SimProcess.h"
#include "TestNet.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <signal.h>

namespace {

const quint32 FLASH_AT = 0x1D000000; // physical start of the application flash

// The program's requests, the fence left out.
QList<TranscriptEntry> Requests(const SimProcess &sim)
{
    QList<TranscriptEntry> entries = sim.transcript();
    if (!entries.isEmpty() && entries.last().command == "-")
        entries.removeLast();
    return entries;
}

// ostrelin-cli with its standard output on a pipe of one page that the test reads
// itself, only when it chooses to: a reader that pauses.
class PipedCli : public QProcess
{
public:
    // False with `error` when the pipe cannot be made as asked.
    bool Open(bool nonBlocking, QString &error)
    {
        // Open must run before start(), CloseWriteEnd after it, and ReadToEnd last.
        // setupChildProcess copies write_ onto the child's descriptor 1; with write_ still -1 that
        // dup2 fails and the child keeps the null device.
        int fds[2];
        // O_CLOEXEC keeps both ends out of the executed program except through the child's dup2,
        // whose new descriptor 1 does not carry the flag. F_SETPIPE_SZ (Linux) cuts the pipe to
        // 4096 bytes, so a few kilobytes of output fill it and the writer has to wait for the
        // test.
        if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETPIPE_SZ, 4096) < 0
            || (nonBlocking && ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK) != 0)) {
            // errno belongs to the call that failed, because the || chain stops at the first
            // failure.
            error = QString("pipe: %1").arg(std::strerror(errno));
            return false;
        }
        read_ = fds[0];
        write_ = fds[1];
        // QProcess gets the null device for this channel and captures nothing on it, so the only
        // output the test sees is what comes through the pipe's read end.
        setStandardOutputFile(QProcess::nullDevice());
        return true;
    }
    // A child still running is killed and reaped before any end is closed, so no live writer loses
    // its reader. Each end still open is then closed once; -1 marks an end already closed or never
    // made.
    ~PipedCli() override
    {
        if (state() != NotRunning) {
            kill();
            waitForFinished();
        }
        for (int fd : {read_, write_})
            if (fd >= 0)
                ::close(fd);
    }
    // Once started: the child holds the write end, and the reader sees its end.
    void CloseWriteEnd()
    {
        ::close(write_);
        // CloseWriteEnd must follow start(): the forked child holds its own copy on descriptor 1.
        // Once the parent's copy is gone, read() returns 0 only when the program exits or closes
        // its output; if the parent's copy stayed open, ReadToEnd would never see the end. -1
        // keeps the destructor from closing this number again, when it may belong to something
        // else.
        write_ = -1;
    }
    // Everything until the writer's end, or false at `timeoutMs`.
    bool ReadToEnd(QByteArray &out, int timeoutMs)
    {
        // ReadToEnd waits with poll in 200 ms slices, so the limit is checked even while the
        // program writes nothing. Each chunk of up to 4096 bytes is appended to out, so on false
        // out still holds everything that came before the limit.
        QElapsedTimer clock;
        clock.start();
        char buffer[4096];
        // The clock is read only between slices, so the call can return up to one 200 ms poll
        // after timeoutMs.
        while (clock.elapsed() < timeoutMs) {
            pollfd p{read_, POLLIN, 0};
            // A quiet slice (0) and a failed or interrupted poll (-1) are handled alike: the loop
            // goes back to the clock.
            if (::poll(&p, 1, 200) <= 0)
                continue;
            // The read end is blocking, but poll has just reported data or end of file on it, so
            // read returns at once.
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            // Zero bytes means end of file: every copy of the write end is closed, the program's
            // included.
            if (n == 0)
                return true;
            if (n > 0)
                out.append(buffer, int(n));
            else if (errno != EINTR)
                return false;
        }
        return false;
    }

protected:
    // This runs in the child between fork and exec, and the write end replaces descriptor 1 for
    // the program. dup2 clears close-on-exec on the copy, so the exec keeps it.
    void setupChildProcess() override { ::dup2(write_, STDOUT_FILENO); }

private:
    // The test's end of the pipe, open from Open until the destructor.
    int read_ = -1;
    // The parent's copy of the write end, open only from Open until CloseWriteEnd.
    int write_ = -1;
};

// Keeps the transcript's order and repeats, so callers can count a command, find its last position
// with lastIndexOf, or check which command came first and last.
QStringList Commands(const QList<TranscriptEntry> &entries)
{
    QStringList out;
    for (const TranscriptEntry &e : entries)
        out << e.command;
    return out;
}

// What the board's flash image and READ_CRC should be for a file, worked out here from
// the file's bytes with the host's rules: the range starts at the lowest data address
// rounded down to 4, ends at the highest plus its own low two bits, 0xFF in the gaps.
struct Figures
{
    // Every record of the file, whatever its type: data, end-of-file and address records alike, as
    // ReadHexImage listed them.
    int records = 0;
    // Only records of type 0x00, the ones that carry bytes.
    int dataRecords = 0;
    // The sum of the data records' byte-count fields, which --check reports as "data bytes".
    qint64 dataBytes = 0;
    // Runs of consecutive addresses. two.hex, with a gap between its blocks, gives two entries;
    // odd.hex gives one.
    QList<QPair<quint32, quint32>> ranges; // start, length
    // Where READ_CRC starts: the lowest address with data, rounded down to 4. It is 0 for an image
    // with no bytes.
    quint32 start = 0;
    // How many bytes READ_CRC covers from start; 0 for an image with no bytes.
    quint32 length = 0;
    // The CRC of the flash buffer FiguresOf builds; 0 for an image with no bytes.
    quint16 crc = 0;
};

// Each entry of image.records is read as an Intel HEX record: byte 0 is the data byte count and
// byte 3 the record type. The ranges and READ_CRC figures come from image.bytes, walked from its
// lowest address (begin) to its highest (rbegin).
Figures FiguresOf(const HexImage &image)
{
    Figures f;
    f.records = int(image.records.size());
    for (const auto &rec : image.records) {
        if (rec[3] == 0x00) {
            ++f.dataRecords;
            // rec[0] is the record's count of data bytes, e.g. up to 32 for a line of two.hex made
            // with -obs=32. dataBytes therefore totals what the records carry.
            f.dataBytes += rec[0];
        }
    }
    // A byte extends the last range only when its address is exactly one past that range's end;
    // otherwise it opens a new range. Example: bytes at 0x100, 0x101 and 0x103 give {0x100, 2} and
    // {0x103, 1}.
    for (const auto &[address, value] : image.bytes) {
        Q_UNUSED(value);
        if (!f.ranges.isEmpty() && f.ranges.last().first + f.ranges.last().second == address)
            ++f.ranges.last().second;
        else
            f.ranges.append({address, 1});
    }
    // An empty image keeps start, length and crc at 0, and no buffer is built.
    if (image.bytes.empty())
        return f;
    const quint32 low = image.bytes.begin()->first;
    // One past the highest address with data.
    const quint32 high = image.bytes.rbegin()->first + 1;
    // Example: small.hex's 4096 bytes from 0x9D000000. low is already a multiple of 4, so start is
    // low. high is low + 4096, whose low two bits are 0, so end equals high and length is 4096.
    f.start = low & ~3u;
    // This adds high's own low two bits. For odd.hex's 70001 bytes from an aligned start, high & 3
    // is 1, so end is high + 1 and length is 70002. With high & 3 equal to 2, the sum would land
    // on a multiple of 4.
    const quint32 end = high + (high & 3u);
    f.length = end - f.start;
    // Each byte is placed at its offset from start. The bytes below low (up to 3) and any bytes
    // past high keep 0xFF, like the gaps between ranges.
    QByteArray flash(int(f.length), char(0xFF));
    for (const auto &[address, value] : image.bytes)
        flash[int(address - f.start)] = char(value);
    // The CRC runs over the whole length, padding included, which is the figure the CLI's READ_CRC
    // answer is compared with.
    f.crc = CalculateCrc(flash.constData(), f.length);
    return f;
}

// Upper-case hex, zero-padded to at least `digits`. Hex(0x1A, 4) is "0x001A" and Hex(0x9D000000,
// 8) is "0x9D000000"; rightJustified pads but never cuts a wider value.
QString Hex(quint32 value, int digits)
{
    return "0x" + QString::number(value, 16).toUpper().rightJustified(digits, '0');
}

// "CMD=N" exact counts, "CMD=+" at least one; every other command must be absent.
QString CountsMismatch(const QList<TranscriptEntry> &entries, const QStringList &expected)
{
    // How many times each command appears among the entries.
    QMap<QString, int> counts;
    for (const TranscriptEntry &e : entries)
        ++counts[e.command];
    QStringList wrong;
    for (const QString &item : expected) {
        // The text before the first '=' is the command and the rest is the wanted count, so
        // "READ_CRC=5" gives "READ_CRC" and "5".
        const QString command = item.section('=', 0, 0);
        const QString want = item.section('=', 1);
        // take() removes the command from counts, so whatever is left afterwards was not expected
        // at all. A command never sent counts 0.
        const int got = counts.take(command);
        // Example: "PROGRAM_FLASH=+" passes for 1 or 200 batches and fails for 0. "ERASE_FLASH=3"
        // fails when the board saw 2, giving "ERASE_FLASH: 2, expected 3".
        if (want == "+" ? got < 1 : got != want.toInt())
            wrong << QString("%1: %2, expected %3").arg(command).arg(got).arg(want);
    }
    // Commands that `expected` never names, such as a JMP_TO_APP nobody asked for, each fail with
    // their count.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        wrong << QString("%1: %2, expected none").arg(it.key()).arg(it.value());
    // Empty when everything agrees, so tests compare the result with QString() and, on failure,
    // see every difference at once.
    return wrong.join("; ");
}

// The records of a --report file, one JSON object a line.
QList<QJsonObject> ReportLines(const QString &path)
{
    // A report that was never written reads as no lines at all, which the callers' size checks
    // catch.
    QFile report(path);
    QList<QJsonObject> out;
    if (!report.open(QIODevice::ReadOnly))
        return out;
    // Splitting on '\n' leaves an empty piece after the final newline, and blank pieces are
    // skipped. A line that is not JSON becomes an empty object, so its fields read as missing.
    for (const QByteArray &line : report.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

// coreutils' timeout, the wrapper CI jobs and scripts put around a run: it forwards a
// stop to its child and then to its whole process group, so the child gets two copies.
QString TimeoutProgram()
{
    // Empty when timeout is not on the PATH; wrapperStops fails with a message in that case.
    return QStandardPaths::findExecutable("timeout");
}

// A terminal whose output is held, as Ctrl-S holds it: a program that writes to it
// waits until it is let go, so a run that writes there cannot end by itself.
class HeldTerminal
{
public:
    // An object starts with no terminal; open() makes one.
    HeldTerminal() = default;
    // Output is turned back on before anything is closed, so a program still blocked writing to
    // the terminal can go on and end.
    ~HeldTerminal()
    {
        if (follower_ >= 0) {
            ::tcflow(follower_, TCOON);
            ::close(follower_);
        }
        if (leader_ >= 0)
            ::close(leader_);
    }
    // Not copyable: two copies would close the same descriptors twice.
    HeldTerminal(const HeldTerminal &) = delete;
    HeldTerminal &operator=(const HeldTerminal &) = delete;

    // Held at once, or from hold() on.
    bool open(QString &error, bool held = true)
    {
        // On failure `error` carries errno from the step that failed. With held false, the
        // terminal passes output until hold() is called. O_NOCTTY keeps the leader from becoming
        // the test's controlling terminal.
        leader_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        const char *name =
            leader_ >= 0 && ::grantpt(leader_) == 0 && ::unlockpt(leader_) == 0 ? ::ptsname(leader_) : nullptr;
        if (name)
            name_ = QString::fromLocal8Bit(name);
        // O_NOCTTY here too, so opening the follower does not make it the test process's
        // controlling terminal.
        follower_ = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
        // On failure, descriptors already opened stay in leader_ and follower_, and the destructor
        // closes them.
        if (follower_ < 0 || (held && !hold())) {
            error = QString("cannot make a pseudo-terminal: %1").arg(std::strerror(errno));
            return false;
        }
        return true;
    }
    // TCOOFF suspends output on the terminal. A program that has it as standard output or error
    // then blocks in write until TCOON, here or in the destructor.
    bool hold() { return ::tcflow(follower_, TCOOFF) == 0; }
    // The follower's path, handed to QProcess as the file for the program's output or error.
    QString name() const { return name_; }

private:
    // The leader side, only kept open for as long as the terminal is in use.
    int leader_ = -1;
    // The side tcflow acts on and the destructor resumes.
    int follower_ = -1;
    QString name_;
};

// The payload is taken by value, so padding goes onto a copy. With padding 300, the answer is long
// enough that the tests expect the CLI to count it as an oversize datagram.
QByteArray Frame(std::vector<unsigned char> payload, int padding = 0)
{
    // The padding bytes, each 0x55, go after the payload and so inside the frame that EncodeFrame
    // builds.
    payload.insert(payload.end(), std::size_t(padding), 0x55);
    const std::vector<unsigned char> frame = EncodeFrame(payload);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
}

// A board played by the test on its own socket, for answers the simulator does not
// give: each request gets the datagram held for its command, or nothing. It answers
// from the test's event loop, which RunCli keeps running while ostrelin-cli works.
class PlayedBoard
{
public:
    // Binds the given address on port 6234, the port the CLI's messages show by default, so the
    // program finds this socket where it expects the board.
    PlayedBoard(const QString &ip, QMap<int, QByteArray> answers)
        : answers_(std::move(answers))
    {
        // ok is false when the address cannot be bound, for example when another socket holds it.
        // oddBoardAnswers checks it before running anything.
        ok = socket_.bind(QHostAddress(ip), 6234);
        // The lambda captures this. The connection belongs to socket_, a member, so it ends with
        // the object.
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] { Answer(); });
    }
    bool ok = false;

private:
    // Drains every waiting datagram on each readyRead, since one signal may stand for several
    // datagrams.
    void Answer()
    {
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram request = socket_.receiveDatagram();
            const QByteArray bytes = request.data();
            std::vector<unsigned char> payload;
            // Some datagrams get nothing back: those that are not frames, those with an empty
            // payload, and those whose command byte has no answer held. For these the CLI sees
            // silence and counts a try.
            if (!DecodeFrame(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()),
                             payload)
                || payload.empty() || !answers_.contains(payload[0]))
                continue;
            // Each request of a command gets the same answer, sent to the sender's address and
            // port, which is the CLI's own socket.
            socket_.writeDatagram(answers_.value(payload[0]), request.senderAddress(), quint16(request.senderPort()));
        }
    }
    // Bound once in the constructor; lives as long as the played board.
    QUdpSocket socket_;
    // Answers are keyed by the first payload byte. oddBoardAnswers fills keys 1, 2 and 3 for
    // READ_BOOT_INFO, ERASE_FLASH and PROGRAM_FLASH.
    QMap<int, QByteArray> answers_;
};

} // namespace

// QtTest runs initTestCase first, then each private slot in the order declared, calling a slot's
// _data function just before it. Data functions such as outcomes_data read smallFigures_, so they
// rely on initTestCase having filled it.
class tst_Cli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fullUpgrade();
    void outcomes_data();
    void outcomes();
    void usageErrors_data();
    void usageErrors();
    void checkFigures_data();
    void checkFigures();
    void progressNotTerminal();
    void progressOnTerminal_data();
    void progressOnTerminal();
    void jsonEvents_data();
    void jsonEvents();
    void eventSchema_data();
    void eventSchema();
    void jump_data();
    void jump();
    void retryDelays_data();
    void retryDelays();
    void strictAddresses_data();
    void strictAddresses();
    void stopSignals_data();
    void stopSignals();
    void wrapperStops_data();
    void wrapperStops();
    void laterSignalForces_data();
    void laterSignalForces();
    void foreignAnswers();
    void oddBoardAnswers_data();
    void oddBoardAnswers();
    void noRouteToTheBoard();
    void filesAsGiven_data();
    void filesAsGiven();
    void sha256_data();
    void sha256();
    void closedOutput_data();
    void closedOutput();
    void slowReader_data();
    void slowReader();
    void jsonProgress();
    void mainThreadWakes();
    void verbHelp_data();
    void verbHelp();
    void oldSpellings_data();
    void oldSpellings();
    void foreignOptions_data();
    void foreignOptions();
    void fleetWithVerb();
    void attempts_data();
    void attempts();
    void notRetried_data();
    void notRetried();
    void stopNotRetried();
    void stopBetweenAttempts();
    void secondsCoverEveryAttempt();
    void recordsAsAcknowledged();
    void skipCurrentVerificationLost();
    void skipCurrent_data();
    void skipCurrent();
    void habits_data();
    void habits();
    void stockHelpTexts_data();
    void stockHelpTexts();
    void verbose_data();
    void verbose();
    void givenTwice_data();
    void givenTwice();
    void configFiles_data();
    void configFiles();
    void recordNamesAsGiven_data();
    void recordNamesAsGiven();
    void sameCrcOtherImage_data();
    void sameCrcOtherImage();

private:
    // Paths into the fixture folder. dir_ exists only once initTestCase has made it.
    QString file(const QString &name) const { return dir_->filePath(name); }

    // Made in initTestCase, after both programs are found. The folder and every fixture in it are
    // removed when the test object is destroyed.
    std::unique_ptr<QTemporaryDir> dir_;
    // small.hex as parsed, compared byte for byte with the simulator's dump after the runs that
    // program it.
    HexImage small_;
    // small.hex's READ_CRC figures, used both in data rows and in JSON and text checks.
    Figures smallFigures_;
};

// Builds every fixture once. If any step fails, QtTest runs none of the tests, since they all rely
// on these files.
void tst_Cli::initTestCase()
{
    // Both programs must exist before anything else is tried, and the message names the path that
    // was looked at.
    QVERIFY2(QFileInfo(CliProgram()).isExecutable(), qPrintable(CliProgram()));
    QVERIFY2(QFileInfo(SimProcess::program()).isExecutable(), qPrintable(SimProcess::program()));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());

    QString path;
    QString error;
    // small: 4 KiB; medium: 24 KiB for a run long enough to show progress;
    // odd: 70001 bytes, past 64 KiB and ending off a 4-byte boundary.
    QVERIFY2(
        MakeFirmware(dir_->path(), "small.hex", FirmwareBytes(4096, 1), FLASH_AT, HexProducer::Objcopy, &path, &error),
        qPrintable(error));
    // medium.hex is 24 KiB, so a run of it with slow answers lasts long enough for progress lines
    // and signals.
    QVERIFY2(MakeFirmware(dir_->path(), "medium.hex", FirmwareBytes(24 * 1024, 2), FLASH_AT, HexProducer::Objcopy,
                          &path, &error),
             qPrintable(error));
    // 70001 bytes from FLASH_AT end one past an address whose low two bits are 1, the case
    // FiguresOf handles by adding them to the end.
    QVERIFY2(
        MakeFirmware(dir_->path(), "odd.hex", FirmwareBytes(70001, 3), FLASH_AT, HexProducer::Objcopy, &path, &error),
        qPrintable(error));

    // Two blocks with a gap, the second at an odd address, from srec_cat.
    QFile a(file("a.bin"));
    // b.bin holds 3001 bytes, an odd count, placed below at an odd address.
    QFile b(file("b.bin"));
    // Each write must take all its bytes, or srec_cat would place fewer bytes than the figures
    // expect.
    QVERIFY(a.open(QIODevice::WriteOnly) && a.write(FirmwareBytes(5000, 4)) == 5000);
    QVERIFY(b.open(QIODevice::WriteOnly) && b.write(FirmwareBytes(3001, 5)) == 3001);
    // Closed so the written bytes are on disk before srec_cat opens the files.
    a.close();
    b.close();
    // srec_cat is required, not optional: without it the suite fails here instead of skipping.
    const QString srecCat = QStandardPaths::findExecutable("srec_cat");
    QVERIFY2(!srecCat.isEmpty(), "srec_cat (srecord) is not installed");
    QProcess srec;
    // a.bin covers 0x1D000000-0x1D001387 and b.bin starts at 0x1D003001, leaving 7289 bytes
    // between them. -obs=32 limits each record to 32 data bytes.
    srec.start(srecCat, {file("a.bin"), "-binary", "-offset", "0x1D000000", file("b.bin"), "-binary", "-offset",
                         "0x1D003001", "-o", file("two.hex"), "-intel", "-obs=32"});
    QVERIFY(srec.waitForFinished(30000));
    // A failed srec_cat would leave two.hex missing or partial, so its exit code is checked.
    QCOMPARE(srec.exitCode(), 0);

    // A real producer's file with one checksum broken on line 3.
    QFile good(file("small.hex"));
    // small.hex, as objcopy wrote it, is the base for the broken copy.
    QVERIFY(good.open(QIODevice::ReadOnly));
    // Split on '\n' only, so a CRLF file keeps its '\r' at the end of each line.
    QList<QByteArray> lines = good.readAll().split('\n');
    QVERIFY(lines.size() > 3);
    // The third line, the one the expected message "bad.hex:3" names.
    QByteArray &third = lines[2];
    // The checksum's last hex digit sits just before a '\r' when there is one, otherwise at the
    // very end. In ":...A5\r" it is the '5'.
    const int last = third.endsWith('\r') ? third.size() - 2 : third.size() - 1;
    // '0' becomes '1' and any other digit becomes '0', so the digit always changes and the
    // record's checksum no longer fits.
    third[last] = third[last] == '0' ? '1' : '0';
    QFile bad(file("bad.hex"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // Joined with '\n' again, so every other line stays byte for byte what objcopy wrote.
    bad.write(lines.join('\n'));

    // Files with nothing for the application flash, from the producers; a segment-
    // addressed one lands at 0x8001xxxx. And what is not a firmware file at all.
    for (const auto &[name, address] :
         {std::pair<QString, quint32>{"below.hex", 0x08000000}, {"above.hex", 0x1D500000}, {"boot.hex", 0x1FC00000}})
        QVERIFY2(MakeFirmware(dir_->path(), name, FirmwareBytes(256, 6), address, HexProducer::Objcopy, &path, &error),
                 qPrintable(error));
    // The loop above placed below.hex, above.hex and boot.hex outside the application flash. Here
    // b.bin's 3001 bytes go at 0x10000 with -address-length=3, so srec_cat writes segment address
    // records.
    srec.start(srecCat, {file("b.bin"), "-binary", "-offset", "0x10000", "-o", file("segment.hex"), "-intel",
                         "-address-length=3"});
    QVERIFY(srec.waitForFinished(30000));
    QCOMPARE(srec.exitCode(), 0);
    // A name for /dev/zero. Reading it never ends, so the CLI has to refuse it by its type before
    // reading.
    QVERIFY(QFile::link("/dev/zero", file("zero.hex")));
    // Opening a FIFO for reading waits for a writer, so it too must be refused by its type.
    QVERIFY(::mkfifo(QFile::encodeName(file("fifo.hex")).constData(), 0600) == 0);
    QFile huge(file("huge.hex"));
    // (64 << 20) + 1 is 67108865 bytes, one more than 64 MiB, all zero. resize makes the file
    // without writing the bytes one by one.
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize((qint64(64) << 20) + 1));
    huge.close();
    // The application and 16 bytes of boot-flash configuration words.
    QFile config(file("config.bin"));
    // Sixteen bytes, written whole.
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write(FirmwareBytes(16, 7)) == 16);
    config.close();
    // mixed.hex has a.bin's 5000 bytes at FLASH_AT and the 16 configuration bytes at 0x1FC02FF0.
    srec.start(srecCat, {file("a.bin"), "-binary", "-offset", "0x1D000000", file("config.bin"), "-binary", "-offset",
                         "0x1FC02FF0", "-o", file("mixed.hex"), "-intel"});
    QVERIFY(srec.waitForFinished(30000));
    QCOMPARE(srec.exitCode(), 0);
    // The application 16 bytes early: srec_cat's first record runs across 0x9D000000.
    srec.start(srecCat,
               {file("a.bin"), "-binary", "-offset", "0x1CFFFFF0", "-o", file("across.hex"), "-intel", "-obs=32"});
    // 0x1CFFFFF0 is 16 bytes below FLASH_AT. With -obs=32, the first record holds 16 bytes outside
    // the image and 16 inside, leaving 4984 of the 5000 bytes in the image.
    QVERIFY(srec.waitForFinished(30000));
    QCOMPARE(srec.exitCode(), 0);

    QString readError;
    // small_ and smallFigures_ are read once here, for the data functions and the later dump
    // comparisons.
    QVERIFY2(ReadHexImage(file("small.hex"), small_, &readError), qPrintable(readError));
    smallFigures_ = FiguresOf(small_);
    // Confirms the fixture carries exactly 4096 data bytes before any test relies on it.
    QCOMPARE(smallFigures_.dataBytes, qint64(4096));
}

// The whole upgrade with --verify: the window's lines in order, then the verification,
// and the board holding exactly the file's bytes.
void tst_Cli::fullUpgrade()
{
    // The simulator is given --version 2.26, and the window's line below reads "2:1a": the minor
    // 26 printed in hexadecimal.
    SimProcess sim({"--ip", TestAddress(80), "--erase-ms", "0", "--version", "2.26"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    CliResult run;
    QString error;
    // --verify is given explicitly, though verification also runs without it, as outcomes' "crc
    // mismatch, verified by default" row shows.
    QVERIFY2(RunCli({"--ip", TestAddress(80), "--verify", file("odd.hex")}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());

    HexImage image;
    QVERIFY(ReadHexImage(file("odd.hex"), image));
    // The figures the verified line must quote, worked out here from the file and not taken from
    // the program.
    const Figures f = FiguresOf(image);
    // The whole of standard output, compared exactly: the lines' order and the CRC, start and
    // length the program reports.
    const QByteArray expected = "\nConected to Bootloader ver info 2:1a\n"
                                "Erasing flash...\n"
                                "Flash erased, starting firmware download...\n"
                                + QString("Verified: the board's CRC %1 matches the file's (start %2, length %3, "
                                          "and in 4 slices)\n")
                                      .arg(Hex(f.crc, 4), Hex(f.start, 8))
                                      .arg(f.length)
                                      .toUtf8()
                                + "\n\nFIRMWARE SUCCESSFULLY UPGRADED\n"
                                  "Power Cycle the board\n";
    QCOMPARE(run.out, expected);

    // Fence comes before the transcript is read, and Requests drops the fence's own entry.
    QVERIFY2(Fence(sim, error), qPrintable(error));
    const QList<TranscriptEntry> requests = Requests(sim);
    QStringList commands = Commands(requests);
    // Two commands are taken off the front and five off the back below, so a shorter list cannot
    // be a whole upgrade.
    QVERIFY(commands.size() >= 4);
    // The session opens with the connect and then the erase, in that order.
    QCOMPARE(commands.takeFirst(), QString("READ_BOOT_INFO"));
    QCOMPARE(commands.takeFirst(), QString("ERASE_FLASH"));
    // The whole range, then its 4 slices, each the file's.
    for (int i = 0; i < 5; ++i) {
        // The loop walks the last five requests from the end: requests[size - 1 - i] is the same
        // entry takeLast removes on that turn. Each READ_CRC must have matched.
        QCOMPARE(requests[requests.size() - 1 - i].fields.value("crc"), QString("match"));
        QCOMPARE(commands.takeLast(), QString("READ_CRC"));
    }
    // With both ends removed, only programming batches may remain between them.
    QCOMPARE(commands.count("PROGRAM_FLASH"), commands.size());
    int recordsSent = 0;
    for (const TranscriptEntry &e : requests)
        recordsSent += e.command == "PROGRAM_FLASH" ? e.records : 0;
    // At least, not exactly: a batch sent again counts its records again.
    QVERIFY2(recordsSent >= f.records, qPrintable(QString("%1 of %2 records").arg(recordsSent).arg(f.records)));
    // Every request the board heard got the answer "sent", so no try went unanswered.
    QCOMPARE(sim.count("sent"), requests.size());

    // Stopped first, so the dump holds the flash as it ended.
    QVERIFY(sim.stop());
    HexImage dump;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    // Sizes are compared first, so a missing or extra byte shows as a count before the full
    // comparison.
    QCOMPARE(dump.bytes.size(), image.bytes.size());
    QVERIFY(dump.bytes == image.bytes);
}

// Each exit status reached by its cause, with the tries the board saw.
void tst_Cli::outcomes_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<QString>("hexFile");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outLine"); // a line standard output must hold, or empty
    QTest::addColumn<bool>("programmed"); // "FIRMWARE SUCCESSFULLY UPGRADED" printed (never before a good CRC)
    QTest::addColumn<QString>("errText"); // in standard error, or empty for none at all
    QTest::addColumn<QStringList>("counts");

    // --connect-timeout 1 with 200 ms between tries gives 5 tries, which READ_BOOT_INFO=5 counts.
    QTest::newRow("no board")
        << QStringList{"--silent"} << QStringList{"--connect-timeout", "1"} << "small.hex" << 3
        << "Unable to connect to the board" << false
        << QString("no answer to READ_BOOT_INFO from %1:6234 (5 tries, 200 ms apart)").arg(TestAddress(81))
        << QStringList{"READ_BOOT_INFO=5"};
    // 0.6 s with 200 ms between tries gives 3 tries, both in the message and in the board's count.
    QTest::newRow("connect timeout rounded")
        << QStringList{"--silent"} << QStringList{"--connect-timeout", "0.6"} << "small.hex" << 3
        << "Unable to connect to the board" << false << "(3 tries, 200 ms apart)" << QStringList{"READ_BOOT_INFO=3"};
    // --silent-after 1: the board answers one request, READ_BOOT_INFO, then nothing. ERASE_FLASH's
    // 3 tries, 5000 ms apart, make this row last about 10 s.
    QTest::newRow("erase unanswered")
        << QStringList{"--silent-after", "1"} << QStringList{} << "small.hex" << 4
        << "Something went wrong in firmware upgrade process" << false
        << QString("no answer to ERASE_FLASH from %1:6234 (3 tries, 5000 ms apart)").arg(TestAddress(81))
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=3"};
    // --silent-after 2 leaves READ_BOOT_INFO and ERASE_FLASH answered, so the first batch goes
    // unanswered and 0 records are acknowledged.
    QTest::newRow("program unanswered")
        << QStringList{"--silent-after", "2"} << QStringList{} << "small.hex" << 4
        << "Something went wrong in firmware upgrade process" << false
        << QString("no answer to PROGRAM_FLASH from %1:6234 after 0 of %2 records (3 tries, 500 ms apart)")
               .arg(TestAddress(81))
               .arg(smallFigures_.records)
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=3"};
    // A refused file is status 2. It prints nothing on standard output, and the board hears
    // nothing.
    QTest::newRow("malformed file") << QStringList{} << QStringList{} << "bad.hex" << 2 << QString() << false
                                    << "bad.hex:3: checksum is" << QStringList{};
    // Even with --verify, a file that cannot be opened ends the run before any request.
    QTest::newRow("missing file") << QStringList{} << QStringList{"--verify"} << "absent.hex" << 2 << QString() << false
                                  << "absent.hex: cannot open" << QStringList{};
    // Refused before anything is sent: nothing for the application flash, or not a file.
    const QString noImageData = ": no data for the application flash (0x9D000000-0x9D4FFFFF)";
    // Each of these four files has data, all of it outside the application flash, so the CLI
    // refuses it.
    for (const char *name : {"below.hex", "above.hex", "boot.hex", "segment.hex"})
        QTest::newRow(qPrintable(QString("nothing for the image: ") + name))
            << QStringList{} << QStringList{"--verify"} << name << 2 << QString() << false << name + noImageData
            << QStringList{};
    // A character device is refused by its type before any read, since reading /dev/zero would
    // never end.
    QTest::newRow("not a file: /dev/zero") << QStringList{} << QStringList{} << "zero.hex" << 2 << QString() << false
                                           << "zero.hex: not a regular file (a character device)" << QStringList{};
    // A FIFO is refused by its type before it is opened for reading.
    QTest::newRow("not a file: FIFO") << QStringList{} << QStringList{} << "fifo.hex" << 2 << QString() << false
                                      << "fifo.hex: not a regular file (a FIFO)" << QStringList{};
    // 67108865 is the size initTestCase gave huge.hex.
    QTest::newRow("over 64 MiB") << QStringList{} << QStringList{} << "huge.hex" << 2 << QString() << false
                                 << "huge.hex: too large for a HEX file of the application flash (67108865 bytes"
                                 << QStringList{};
    // With --lose-writes 1, one READ_CRC, the whole range's, is enough to fail, so no slice is
    // asked.
    QTest::newRow("crc mismatch") << QStringList{"--lose-writes", "1"} << QStringList{"--verify"} << "small.hex" << 5
                                  << "FIRMWARE VERIFICATION FAILED" << false
                                  << "verification failed: the board's CRC is"
                                  << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=1"};
    // An answer without a CRC proves nothing: a script must not read it as success.
    QTest::newRow("no crc reported")
        << QStringList{"--no-crc"} << QStringList{} << "small.hex" << 5
        << "FIRMWARE NOT VERIFIED: the board did not report a CRC (use --no-verify for a board that cannot)" << false
        << "verification failed: the board did not report a CRC (use --no-verify for a board that cannot)"
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=1"};
    // A board that never answers READ_CRC proved nothing either: a verification failure.
    QTest::newRow("crc unanswered")
        << QStringList{"--silent-read-crc"} << QStringList{} << "small.hex" << 5 << "FIRMWARE VERIFICATION FAILED"
        << false
        << QString("verification failed: no answer to READ_CRC from %1:6234 (3 tries, 2000 ms apart)")
               .arg(TestAddress(81))
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=3"};
    // The whole range's CRC is the file's, yet the flash is not: a slice tells, asked
    // twice more before it fails the run.
    const QString firstSlice = "slice 1 of 4 (start 0x9D000000, length 1024)";
    // small.hex's 4096 bytes in the default 4 slices make 1024 bytes each, the first from
    // 0x9D000000. This row's READ_CRC=4 is the whole range once, then the first slice three times.
    QTest::newRow("flash changed keeping its CRC")
        << QStringList{"--corrupt-keeping-crc"} << QStringList{} << "small.hex" << 5 << "FIRMWARE VERIFICATION FAILED"
        << false << "verification failed: the board's CRC of " + firstSlice + " is 0x"
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=4"};
    // What one CRC of the range leaves to chance: such a board passes.
    QTest::newRow("flash changed keeping its CRC, --crc-slices 1")
        << QStringList{"--corrupt-keeping-crc"} << QStringList{"--crc-slices", "1"} << "small.hex" << 0
        << "Power Cycle the board" << true << QString()
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=1"};
    // A board that answers the whole range only proves no slice: never verified.
    QTest::newRow("a slice unanswered")
        << QStringList{"--other-crc-ranges", "silent"} << QStringList{} << "small.hex" << 5
        << "FIRMWARE VERIFICATION FAILED" << false
        << QString("verification failed: no answer to READ_CRC for %1 from %2:6234 (3 tries, 2000 ms apart)")
               .arg(firstSlice, TestAddress(81))
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=4"};
    // READ_CRC=2: the whole range, then the first slice once. An answer without a CRC is not asked
    // again.
    QTest::newRow("a slice without a CRC")
        << QStringList{"--other-crc-ranges", "no-crc"} << QStringList{} << "small.hex" << 5
        << "FIRMWARE VERIFICATION FAILED" << false
        << "verification failed: the board did not report a CRC for " + firstSlice
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=2"};
    // Each slice's first answer is the one before's: asked again, it gets its own.
    QTest::newRow("answers one behind")
        << QStringList{"--lagging-crc-answers"} << QStringList{} << "small.hex" << 0 << "Power Cycle the board" << true
        << QString() << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=9"};
    // READ_CRC=4 here: the whole range, then its 3 slices.
    QTest::newRow("sliced as asked")
        << QStringList{} << QStringList{"--crc-slices", "3"} << "small.hex" << 0 << "Power Cycle the board" << true
        << QString() << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=4"};
    // --no-verify sends no READ_CRC at all, so the board's lack of a CRC never comes up.
    QTest::newRow("no crc reported, --no-verify")
        << QStringList{"--no-crc"} << QStringList{"--no-verify"} << "small.hex" << 0 << "Power Cycle the board" << true
        << QString() << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+"};
    // The raised tries and delay appear in the error text as given: 5 tries, 100 ms apart.
    QTest::newRow("program tries raised")
        << QStringList{"--silent-after", "2"} << QStringList{"--program-tries", "5", "--program-delay", "100"}
        << "small.hex" << 4 << "Something went wrong in firmware upgrade process" << false
        << QString("no answer to PROGRAM_FLASH from %1:6234 after 0 of %2 records (5 tries, 100 ms apart)")
               .arg(TestAddress(81))
               .arg(smallFigures_.records)
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=5"};
    // Six erase tries 100 ms apart take well under a second, far less than the default 5000 ms
    // gaps.
    QTest::newRow("erase tries raised")
        << QStringList{"--silent-after", "1"} << QStringList{"--erase-tries", "6", "--erase-delay", "100"}
        << "small.hex" << 4 << "Something went wrong in firmware upgrade process" << false
        << QString("no answer to ERASE_FLASH from %1:6234 (6 tries, 100 ms apart)").arg(TestAddress(81))
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=6"};
    // Without --verify or --no-verify the run still verifies, and fails the same way.
    QTest::newRow("crc mismatch, verified by default")
        << QStringList{"--lose-writes", "1"} << QStringList{} << "small.hex" << 5 << "FIRMWARE VERIFICATION FAILED"
        << false << "verification failed: the board's CRC is"
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=1"};
    // --no-verify: no READ_CRC, yet status 0 and the success line.
    QTest::newRow("upgraded without verify")
        << QStringList{} << QStringList{"--no-verify"} << "small.hex" << 0 << "Power Cycle the board" << true
        << QString() << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+"};
}

// Each row starts its own simulator at TestAddress(81), runs the CLI once and checks status,
// output, error line and the board's requests.
void tst_Cli::outcomes()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(QString, hexFile);
    QFETCH(int, status);
    QFETCH(QString, outLine);
    QFETCH(bool, programmed);
    QFETCH(QString, errText);
    QFETCH(QStringList, counts);

    // The row's simulator options come after the base ones.
    SimProcess sim(QStringList{"--ip", TestAddress(81), "--erase-ms", "0"} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    CliResult run;
    QString error;
    // The file's path comes last, after the row's options.
    QVERIFY2(RunCli(QStringList{"--ip", TestAddress(81)} + cliArgs + QStringList{file(hexFile)}, run, error),
             qPrintable(error));
    // The run's standard error is shown when the status differs.
    QVERIFY2(run.exitCode == status, run.err.constData());

    const QStringList out = Lines(run.out);
    // An empty outLine means nothing at all on standard output, as for refused files.
    if (outLine.isEmpty())
        QVERIFY2(run.out.isEmpty(), run.out.constData());
    else
        QVERIFY2(out.contains(outLine), run.out.constData());
    // The success line appears exactly when the row says the board was programmed.
    QCOMPARE(out.contains("FIRMWARE SUCCESSFULLY UPGRADED"), programmed);
    // Progress lines come and go; an error line is there exactly when the run failed.
    const QStringList errors = Lines(run.err).filter(QRegularExpression("^ostrelin-cli: error: "));
    if (errText.isEmpty()) {
        QVERIFY2(errors.isEmpty(), run.err.constData());
    } else {
        // Exactly one error line, so a failure is never reported twice; its text must hold the
        // row's words.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(errText), run.err.constData());
    }

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // Counts such as READ_CRC=9 in "answers one behind" are the whole range once and each of the 4
    // slices twice. "a slice unanswered" gets 4: the range, then the slice's 3 tries.
    QCOMPARE(CountsMismatch(Requests(sim), counts), QString());
}

// A usage error is exit 1 with a clear message, before anything is read or sent.
void tst_Cli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // The address has a simulator behind it, so a request sent by mistake would show in its
    // transcript.
    const QString ip = TestAddress(82);
    const QString good = file("small.hex"); // a good file, never read
    // No file at all is a usage error, even with a board named.
    QTest::newRow("no file") << QStringList{"--ip", ip} << "no HEX file given";
    QTest::newRow("two files") << QStringList{"--ip", ip, good, good} << "one HEX file only";
    QTest::newRow("unknown option") << QStringList{"--ip", ip, "--speed", "9", good} << "Unknown option 'speed'";
    // --ip is last, so its value is missing even though a file comes before it.
    QTest::newRow("missing value") << QStringList{good, "--ip"} << "Missing value after '--ip'";
    // Three parts are refused, not expanded as a lenient parser would.
    QTest::newRow("ip cut short") << QStringList{"--ip", "127.0.0", good} << "--ip 127.0.0: not an IPv4 address";
    QTest::newRow("ip v6") << QStringList{"--ip", "::1", good} << "--ip ::1: not an IPv4 address";
    // 0 and 65536 are just outside the accepted 1..65535.
    QTest::newRow("port zero") << QStringList{"--ip", ip, "--port", "0", good} << "--port 0: not a port number";
    QTest::newRow("port too big") << QStringList{"--ip", ip, "--port", "65536", good}
                                  << "--port 65536: not a port number";
    // Numbers are digits only, as in a boards file: no sign, no space around them.
    QTest::newRow("port with a sign") << QStringList{"--ip", ip, "--port", "+6234", good}
                                      << "--port +6234: not a port number (1..65535)";
    // The value is quoted as given, so its leading space makes two spaces after "--port".
    QTest::newRow("port after a space") << QStringList{"--ip", ip, "--port", " 6234", good}
                                        << "--port  6234: not a port number (1..65535)";
    // The "=" form carries the trailing space into the value, and the message quotes it.
    QTest::newRow("port before a space") << QStringList{"--ip", ip, "--port=6234 ", good}
                                         << "--port 6234 : not a port number (1..65535)";
    QTest::newRow("jobs with a sign") << QStringList{"--ip", ip, "--jobs", "+2", good}
                                      << "--jobs +2: not a number of boards at a time (1..1000)";
    QTest::newRow("timeout with a sign") << QStringList{"--ip", ip, "--connect-timeout", "+5", good}
                                         << "--connect-timeout +5: not a number of seconds";
    QTest::newRow("timeout after a space")
        << QStringList{"--ip", ip, "--connect-timeout", " 5", good} << "--connect-timeout  5: not a number of seconds";
    // An exponent is refused even where it would give a sensible number.
    QTest::newRow("timeout with an exponent") << QStringList{"--ip", ip, "--connect-timeout", "1e1", good}
                                              << "--connect-timeout 1e1: not a number of seconds";
    // A point needs digits on both sides of it.
    QTest::newRow("timeout ending in a point")
        << QStringList{"--ip", ip, "--connect-timeout", "1.", good} << "--connect-timeout 1.: not a number of seconds";
    QTest::newRow("timeout with a point and an exponent") << QStringList{"--ip", ip, "--connect-timeout", "1.e1", good}
                                                          << "--connect-timeout 1.e1: not a number of seconds";
    // Zero seconds is refused as well: a timeout must be above 0.
    QTest::newRow("timeout zero") << QStringList{"--ip", ip, "--connect-timeout", "0", good}
                                  << "--connect-timeout 0: not a number of seconds";
    QTest::newRow("timeout text") << QStringList{"--ip", ip, "--connect-timeout", "soon", good}
                                  << "--connect-timeout soon: not a number of seconds";
    // The ranges quoted in these messages are the accepted bounds, e.g. 1 and 1000 for tries.
    const QString tries = "not a number of tries (1..1000)";
    // Delays run from 10 to 60000 ms.
    const QString delay = "not a delay in ms (10..60000)";
    // 0 and 65 are just outside 1..64.
    QTest::newRow("crc slices 0") << QStringList{"--ip", ip, "--crc-slices", "0", good}
                                  << "--crc-slices 0: not a number of slices (1..64)";
    QTest::newRow("crc slices 65") << QStringList{"--ip", ip, "--crc-slices", "65", good}
                                   << "--crc-slices 65: not a number of slices (1..64)";
    QTest::newRow("program tries 0") << QStringList{"--ip", ip, "--program-tries", "0", good}
                                     << "--program-tries 0: " + tries;
    QTest::newRow("program tries 1001") << QStringList{"--ip", ip, "--program-tries", "1001", good}
                                        << "--program-tries 1001: " + tries;
    QTest::newRow("program tries text") << QStringList{"--ip", ip, "--program-tries", "many", good}
                                        << "--program-tries many: " + tries;
    // The "=" form hands "-3" over as a value; written separately it would read as an option.
    QTest::newRow("program tries negative")
        << QStringList{"--ip", ip, "--program-tries=-3", good} << "--program-tries -3: " + tries;
    QTest::newRow("program tries with a sign")
        << QStringList{"--ip", ip, "--program-tries", "+3", good} << "--program-tries +3: " + tries;
    // Hexadecimal is not taken for a delay.
    QTest::newRow("erase delay in hex") << QStringList{"--ip", ip, "--erase-delay", "0x100", good}
                                        << "--erase-delay 0x100: " + delay;
    // 9 and 60001 are one step outside 10..60000.
    QTest::newRow("program delay 9") << QStringList{"--ip", ip, "--program-delay", "9", good}
                                     << "--program-delay 9: " + delay;
    QTest::newRow("program delay 60001") << QStringList{"--ip", ip, "--program-delay", "60001", good}
                                         << "--program-delay 60001: " + delay;
    QTest::newRow("erase tries 0") << QStringList{"--ip", ip, "--erase-tries", "0", good}
                                   << "--erase-tries 0: " + tries;
    // 65536 is refused, well above the 1000-try limit.
    QTest::newRow("erase tries 65536") << QStringList{"--ip", ip, "--erase-tries", "65536", good}
                                       << "--erase-tries 65536: " + tries;
    QTest::newRow("erase delay 0") << QStringList{"--ip", ip, "--erase-delay", "0", good}
                                   << "--erase-delay 0: " + delay;
    // A fraction is refused: delays are whole milliseconds.
    QTest::newRow("erase delay 1.5 s") << QStringList{"--ip", ip, "--erase-delay", "1500.5", good}
                                       << "--erase-delay 1500.5: " + delay;
    // --check reads the file only, so an option that needs a board is a conflict, never silently
    // ignored.
    QTest::newRow("check and verify") << QStringList{"--ip", ip, "--check", "--verify", good}
                                      << "--check reads the file only; --verify needs a board";
    // An upgrade's own options in the old spellings of the other verbs.
    QTest::newRow("check and attempts") << QStringList{"--ip", ip, "--check", "--attempts", "2", good}
                                        << "--check reads the file only; --attempts needs a board";
    QTest::newRow("check and skip-current") << QStringList{"--check", "--skip-current", good}
                                            << "--check reads the file only; --skip-current needs a board";
    // Each old spelling names the option that does not fit it and says why.
    QTest::newRow("compare and attempts") << QStringList{"--ip", ip, "--compare", "--attempts", "2", good}
                                          << "--compare reads the board's CRC only; --attempts repeats an upgrade";
    QTest::newRow("compare and skip-current")
        << QStringList{"--ip", ip, "--compare", "--skip-current", good}
        << "--compare reads the board's CRC only; --skip-current comes before an upgrade";
    QTest::newRow("scan and attempts") << QStringList{"--scan", ip, "--attempts", "2"}
                                       << "--scan lists the boards; --attempts is for an upgrade";
    // --attempts runs from 1 to 10.
    QTest::newRow("attempts 0") << QStringList{"--ip", ip, "--attempts", "0", good}
                                << "--attempts 0: not a number of attempts (1..10)";
}

// Each row runs once against a listening board, and nothing may reach it.
void tst_Cli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    // A listening board at the same address, so the last check can show that nothing was sent.
    SimProcess sim({"--ip", TestAddress(82), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    CliResult run;
    QString error;
    QVERIFY2(RunCli(args, run, error), qPrintable(error));
    QCOMPARE(run.exitCode, 1);
    // Nothing on standard output.
    QVERIFY2(run.out.isEmpty(), run.out.constData());
    const QStringList err = Lines(run.err);
    // Exactly two lines: the error and the hint.
    QCOMPARE(err.size(), 2);
    // startsWith, so the message may go on after the part the row gives, e.g. a range in
    // parentheses.
    QVERIFY2(err[0].startsWith("ostrelin-cli: error: " + message), qPrintable(err[0]));
    QCOMPARE(err[1], QString("Try 'ostrelin-cli --help'."));

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // Not one request reached the board.
    QCOMPARE(Requests(sim).size(), 0);
}

// --check reports what it would send, the same figures worked out here from the file.
void tst_Cli::checkFigures_data()
{
    QTest::addColumn<QString>("hexFile");
    QTest::addColumn<int>("ranges");

    // odd.hex, past 64 KiB, also needs extended address records, which counts as records but not
    // as data records.
    QTest::newRow("objcopy, 70001 bytes past 64 KiB") << "odd.hex" << 1;
    // two.hex's two ranges come from srec_cat's gap between a.bin and b.bin.
    QTest::newRow("srec_cat, two blocks and a gap") << "two.hex" << 2;
}

// The program's --check lines are compared with FiguresOf, worked out here from the same file.
void tst_Cli::checkFigures()
{
    QFETCH(QString, hexFile);
    QFETCH(int, ranges);

    // A board on the default port of the test's address, to show that nothing is sent.
    SimProcess sim({"--ip", TestAddress(83), "--erase-ms", "0"});
    // This board exists only so that the test can show it heard nothing.
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    HexImage image;
    QVERIFY(ReadHexImage(file(hexFile), image));
    const Figures f = FiguresOf(image);
    // The fixture itself is checked first (odd.hex one range, two.hex two), so a wrong file fails
    // here rather than in the comparison.
    QCOMPARE(f.ranges.size(), ranges);

    CliResult run;
    QString error;
    QVERIFY2(RunCli({"--ip", TestAddress(83), "--check", file(hexFile)}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The expected report in this order: file, format, the counts, each range, then READ_CRC's
    // start, length and CRC.
    QStringList expected = {"file: " + file(hexFile), "format: hex", QString("records: %1").arg(f.records),
                            QString("data records: %1").arg(f.dataRecords), QString("data bytes: %1").arg(f.dataBytes)};
    for (const auto &r : f.ranges)
        expected
            << QString("range: %1-%2 (%3 bytes)").arg(Hex(r.first, 8), Hex(r.first + r.second - 1, 8)).arg(r.second);
    expected << "READ_CRC start: " + Hex(f.start, 8) << QString("READ_CRC length: %1").arg(f.length)
             << "READ_CRC crc: " + Hex(f.crc, 4);
    // An exact comparison, so an extra or reordered line fails too.
    QCOMPARE(Lines(run.out), expected);
    // Nothing on standard error.
    QCOMPARE(run.err, QByteArray());

    // The same file again with --json, which must give one event.
    QVERIFY2(RunCli({"--ip", TestAddress(83), "--check", "--json", file(hexFile)}, run, error), qPrintable(error));
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(events.size() == 1, qPrintable(error + run.out));
    const QJsonObject e = events.first();
    QCOMPARE(e.value("event").toString(), QString("checked"));
    QCOMPARE(e.value("status").toInt(-1), 0);
    QCOMPARE(e.value("records").toInt(), f.records);
    QCOMPARE(e.value("dataRecords").toInt(), f.dataRecords);
    QCOMPARE(qint64(e.value("dataBytes").toDouble()), f.dataBytes);
    QCOMPARE(e.value("ranges").toArray().size(), ranges);
    // The last range's length, e.g. two.hex's second block of 3001 bytes.
    QCOMPARE(quint32(e.value("ranges").toArray().last().toObject().value("length").toDouble()), f.ranges.last().second);
    QCOMPARE(quint32(e.value("start").toDouble()), f.start);
    QCOMPARE(quint32(e.value("length").toDouble()), f.length);
    // A 16-bit CRC fits an int.
    QCOMPARE(e.value("crc").toInt(), int(f.crc));

    // --check sent nothing, even with --ip given.
    QVERIFY2(Fence(sim, error), qPrintable(error));
    QCOMPARE(Requests(sim).size(), 0);
}

// Standard error on a terminal: a live line drawn by the sequences of its terminfo
// entry where TERM names one that can redraw (xterm); where it cannot (dumb, unset) the
// phases' plain lines as in a pipe, not one escape.
void tst_Cli::progressOnTerminal_data()
{
    QTest::addColumn<QString>("term"); // empty: unset
    QTest::addColumn<bool>("live");
    QTest::newRow("xterm") << "xterm" << true;
    QTest::newRow("dumb") << "dumb" << false;
    QTest::newRow("TERM unset") << "" << false;
}

// The row's TERM decides whether standard error gets a redrawn line or the plain lines.
void tst_Cli::progressOnTerminal()
{
    QFETCH(QString, term);
    QFETCH(bool, live);
    SimProcess sim({"--ip", TestAddress(98), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    CliResult run;
    QString error;
    // The row's TERM, empty for unset, goes to RunCli through CliOptions.
    CliOptions onTerminal;
    onTerminal.terminal = term;
    QVERIFY2(RunCli({"--ip", TestAddress(98), file("small.hex")}, run, error, onTerminal), qPrintable(error));
    QCOMPARE(run.exitCode, 0);
    const QByteArray &screen = run.err;
    // The first line of standard error in every mode: 200 tries, 200 ms apart, for the default
    // connect.
    const QString connecting = QString("connecting to %1:6234 (up to 200 tries, 200 ms apart)").arg(TestAddress(98));
    if (live) {
        // On xterm the line is drawn as CR, ESC [K (erase to the end of the line), the text, then
        // CR LF, which keeps it on screen when the next phase begins.
        QVERIFY2(screen.contains("\r\033[K" + connecting.toUtf8() + "\r\n"), screen.constData());
        return;
    }
    // No ESC byte anywhere where the terminal cannot redraw.
    QVERIFY2(!screen.contains('\033'), screen.constData());
    QByteArray plain = screen;
    // The terminal turns each \n into \r\n, so those pairs are folded first; any other '\r' would
    // be a redraw.
    QVERIFY2(!plain.replace("\r\n", "\n").contains('\r'), screen.constData());
    // Once folded, the lines read like those written to a pipe.
    const QStringList lines = Lines(plain);
    QVERIFY2(lines.size() >= 3, screen.constData());
    QCOMPARE(lines[0], connecting);
    // The second line gives the version and the erase phase together.
    QCOMPARE(lines[1], QString("connected to bootloader 1:0; erasing flash"));
}

// Standard error is a pipe here: a line per phase, and progress at most every 2 s;
// --quiet leaves only the final lines.
void tst_Cli::progressNotTerminal()
{
    // Each answer 25 ms late: the medium file's batches take about 3.5 s.
    SimProcess sim({"--ip", TestAddress(84), "--erase-ms", "0", "--delay-ms", "25"});
    // 25 ms per answer stretches the medium run over more than one 2 s period.
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    // The medium file's record count goes into the expected lines.
    HexImage image;
    QVERIFY(ReadHexImage(file("medium.hex"), image));
    const Figures f = FiguresOf(image);

    CliResult run;
    QString error;
    QVERIFY2(RunCli({"--ip", TestAddress(84), file("medium.hex")}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // A pipe gets neither carriage returns nor escapes.
    QVERIFY2(!run.err.contains('\r') && !run.err.contains('\033'), run.err.constData());

    QStringList err = Lines(run.err);
    // Three phase lines come off the front and two final lines off the back below, so fewer than 5
    // lines cannot be right.
    QVERIFY2(err.size() >= 5, run.err.constData());
    QCOMPARE(err.takeFirst(), QString("connecting to %1:6234 (up to 200 tries, 200 ms apart)").arg(TestAddress(84)));
    QCOMPARE(err.takeFirst(), QString("connected to bootloader 1:0; erasing flash"));
    QCOMPARE(err.takeFirst(), QString("erased; programming %1 records (24.0 KiB)").arg(f.records));
    // The last line announces the verification: READ_CRC's start in upper-case hex without
    // padding, and its length.
    QCOMPARE(
        err.takeLast(),
        QString("verifying: READ_CRC over 0x%1 + %2 bytes").arg(QString::number(f.start, 16).toUpper()).arg(f.length));
    // Before it comes the 100% line with the records and the size. Its time varies, so only its
    // start is compared.
    const QString done = err.takeLast();
    QVERIFY2(done.startsWith(QString("programmed 100%  %1/%1 records  24.0 KiB in ").arg(f.records)), qPrintable(done));

    // What is left are the periodic lines, records rising, at most one per 2 s.
    const QRegularExpression periodic(
        QString(R"(^programming +(\d+)%  (\d+)/%1 records  [0-9.]+/24\.0 KiB  [0-9.-]+ KiB/s  [0-9:-]+ left$)")
            .arg(f.records));
    // At least one periodic line, or the 2 s rule could not be tested.
    QVERIFY2(!err.isEmpty(), run.err.constData());
    // Example: a run of 3500 ms allows 3500 / 2000 + 1 = 2 periodic lines.
    QVERIFY2(err.size() <= run.ms / 2000 + 1, run.err.constData());
    int previous = -1;
    for (const QString &line : err) {
        const QRegularExpressionMatch m = periodic.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const int records = m.captured(2).toInt();
        // The record counts strictly rise and never pass the total.
        QVERIFY2(records > previous && records <= f.records, qPrintable(line));
        // The percentage is the integer part: 700 of 1543 records give 70000 / 1543 = 45.
        QCOMPARE(m.captured(1).toInt(), records * 100 / f.records);
        previous = records;
    }

    // The same board again, with --quiet and the small file.
    QVERIFY2(RunCli({"--ip", TestAddress(84), "--quiet", file("small.hex")}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // --quiet leaves standard error empty.
    QCOMPARE(run.err, QByteArray());
    QVERIFY2(run.out.startsWith("Verified: the board's CRC "), run.out.constData());
    QVERIFY2(run.out.endsWith(")\n\n\nFIRMWARE SUCCESSFULLY UPGRADED\nPower Cycle the board\n"), run.out.constData());
    // Five newlines in all: the verified line, two empty lines, the success line and the
    // power-cycle line.
    QCOMPARE(run.out.count('\n'), 5);
}

// --json: only JSON objects on standard output, the events in order, one final event.
void tst_Cli::jsonEvents_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<QString>("hexFile");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("status");

    // In a shape, "progress*" stands for the progress events between erased and verifying, however
    // many there are.
    QTest::newRow("verified") << QStringList{} << QStringList{"--verify"} << "small.hex"
                              << "connected,erased,progress*,verifying,verified" << 0;
    QTest::newRow("no CRC in the answer") << QStringList{"--no-crc"} << QStringList{"--verify"} << "small.hex"
                                          << "connected,erased,progress*,verifying,failed" << 5;
    // --no-verify with a board that gives no CRC ends as "upgraded", status 0.
    QTest::newRow("upgraded, --no-verify") << QStringList{"--no-crc"} << QStringList{"--no-verify"} << "small.hex"
                                           << "connected,erased,progress*,upgraded" << 0;
    QTest::newRow("jumped") << QStringList{} << QStringList{"--verify", "--jump"} << "small.hex"
                            << "connected,erased,progress*,verifying,jumped" << 0;
    // The first batch goes unanswered, so no progress event comes before the failure.
    QTest::newRow("program unanswered") << QStringList{"--silent-after", "2"} << QStringList{} << "small.hex"
                                        << "connected,erased,failed" << 4;
    QTest::newRow("crc mismatch") << QStringList{"--lose-writes", "1"} << QStringList{"--verify"} << "small.hex"
                                  << "connected,erased,progress*,verifying,failed" << 5;
    QTest::newRow("crc unanswered") << QStringList{"--silent-read-crc"} << QStringList{} << "small.hex"
                                    << "connected,erased,progress*,verifying,failed" << 5;
    // 0.4 s gives two tries. No board ever answers, so the only event is the failure.
    QTest::newRow("no board") << QStringList{"--silent"} << QStringList{"--connect-timeout", "0.4"} << "small.hex"
                              << "failed" << 3;
    // A refused file and a usage error still give one "failed" event under --json.
    QTest::newRow("refused file") << QStringList{} << QStringList{} << "bad.hex"
                                  << "failed" << 2;
    QTest::newRow("usage error") << QStringList{} << QStringList{"--port", "0"} << "small.hex"
                                 << "failed" << 1;
}

// Checks one --json run: the events' order, the final event's fields, the board named in each
// event, and rising progress.
void tst_Cli::jsonEvents()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(QString, hexFile);
    QFETCH(QString, shape);
    QFETCH(int, status);

    // The simulator reports version 3.4, checked in the connected event.
    SimProcess sim(QStringList{"--ip", TestAddress(85), "--erase-ms", "0", "--version", "3.4"} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    CliResult run;
    QString error;
    // --json comes before the row's options and the file.
    QVERIFY2(RunCli(QStringList{"--ip", TestAddress(85), "--json"} + cliArgs + QStringList{file(hexFile)}, run, error),
             qPrintable(error));
    QVERIFY2(run.exitCode == status, run.err.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    // The run's output is shown when it holds no JSON at all.
    QVERIFY2(!events.isEmpty(), qPrintable(error + run.out));
    QCOMPARE(EventShape(events), shape);

    // The last event is the final one and carries the exit status.
    const QJsonObject final = events.last();
    QCOMPARE(final.value("status").toInt(-1), status);
    // Every failure says why.
    if (status != 0)
        QVERIFY(!final.value("reason").toString().isEmpty());
    // A verification that did not prove the upgrade says so, whatever the reason.
    if (status == 5)
        QCOMPARE(final.value("verified").toBool(true), false);

    // Every event of the board names it, as a fleet's do; a file refused or a command
    // line in error concerns no board yet.
    const bool board = status != 1 && status != 2;
    for (const QJsonObject &e : events) {
        // A missing "board" reads as an empty string, which compares equal to QString(). Events of
        // refused files and usage errors therefore pass only without the field.
        QCOMPARE(e.value("board").toString(), board ? TestAddress(85) + ":6234" : QString());
        if (e.value("event") == "connected") {
            // major 3 and minor 4, and the version in the window's "major:minor" form.
            QCOMPARE(e.value("major").toInt(), 3);
            QCOMPARE(e.value("minor").toInt(), 4);
            QCOMPARE(e.value("version").toString(), QString("3:4"));
        }
        // What READ_CRC is asked, when it is asked.
        if (e.value("event") == "verifying") {
            // The verifying event gives the same start, length and CRC that FiguresOf works out
            // for small.hex.
            QCOMPARE(quint32(e.value("start").toDouble()), smallFigures_.start);
            QCOMPARE(quint32(e.value("length").toDouble()), smallFigures_.length);
            QCOMPARE(e.value("fileCrc").toInt(), int(smallFigures_.crc));
        }
    }
    // Failures before programming have no progress to check.
    if (!shape.contains("progress"))
        return;

    // Across the progress events, records must strictly rise and bytes must never fall.
    qint64 records = 0;
    qint64 bytes = 0;
    for (const QJsonObject &e : events) {
        if (e.value("event") != "progress")
            continue;
        QCOMPARE(e.value("total").toInt(), smallFigures_.records);
        QCOMPARE(qint64(e.value("totalBytes").toDouble()), smallFigures_.dataBytes);
        QVERIFY(e.value("records").toInt() > records);
        QVERIFY(qint64(e.value("bytes").toDouble()) >= bytes);
        records = e.value("records").toInt();
        bytes = qint64(e.value("bytes").toDouble());
    }
    // The last progress event counts every record and byte of the file.
    QCOMPARE(records, qint64(smallFigures_.records));
    QCOMPARE(bytes, smallFigures_.dataBytes);
    if (status == 0) {
        QCOMPARE(final.value("records").toInt(), smallFigures_.records);
        // verified is true for the verified and jumped shapes, both of which ran the verification,
        // and false for upgraded.
        QCOMPARE(final.value("verified").toBool(), shape.endsWith("verified") || shape.endsWith("jumped"));
        if (final.value("verified").toBool())
            QCOMPARE(final.value("crc").toInt(), int(smallFigures_.crc));
        else
            QVERIFY(!final.contains("crc"));
    }
}

// The schema that every JSON line of these tests is held against refuses what the
// program must not print: the validator really runs and names the fault.
void tst_Cli::eventSchema_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("refusal"); // a word of the validator's reason; empty: valid

    // start 2634022912 is 0x9D000000, the start of small.hex's READ_CRC range. An empty refusal
    // means the line must pass.
    QTest::newRow("a verified upgrade")
        << R"({"attempts":1,"board":"127.0.0.1:6234","bytes":4096,"crc":48879,"event":"verified","length":4096,"records":259,"seconds":0.2,"slices":4,"start":2634022912,"status":0,"verified":true})"
        << "";
    // The same line without "slices" must be refused.
    QTest::newRow("a verified upgrade without its slices")
        << R"({"attempts":1,"board":"127.0.0.1:6234","bytes":4096,"crc":48879,"event":"verified","length":4096,"records":259,"seconds":0.2,"start":2634022912,"status":0,"verified":true})"
        << "'slices' is a required property";
    QTest::newRow("a verified upgrade without its attempts")
        << R"({"board":"127.0.0.1:6234","bytes":4096,"crc":48879,"event":"verified","length":4096,"records":259,"seconds":0.2,"slices":4,"start":2634022912,"status":0,"verified":true})"
        << "'attempts' is a required property";
    QTest::newRow("a board left unchanged")
        << R"({"attempts":2,"board":"127.0.0.1:6234","crc":48879,"event":"unchanged","jumped":false,"length":4096,"seconds":0.1,"slices":4,"start":2634022912,"status":0})"
        << "";
    QTest::newRow("a board's event without the board")
        << R"({"attempts":1,"bytes":4096,"crc":48879,"event":"verified","length":4096,"records":259,"seconds":0.2,"slices":4,"start":2634022912,"status":0,"verified":true})"
        << "'board' is a required property";
    // A failure before any board has neither board nor attempts, and is valid so.
    QTest::newRow("a failure before any board, a file refused")
        << R"({"event":"failed","reason":"bad.hex: line 1: not a record","status":2})"
        << "";
    // An unchanged board can only be a success; status 5 there is refused with "0 was expected".
    QTest::newRow("unchanged, but failed")
        << R"({"attempts":1,"board":"127.0.0.1:6234","crc":48879,"event":"unchanged","jumped":false,"length":4096,"seconds":0.1,"slices":4,"start":2634022912,"status":5})"
        << "0 was expected";
    QTest::newRow("another attempt")
        << R"({"attempt":1,"board":"127.0.0.1:6234","event":"retrying","of":3,"reason":"no answer to READ_BOOT_INFO"})"
        << "";
    // A status would make it a final event for whoever reads them.
    QTest::newRow("another attempt with a status")
        << R"({"attempt":1,"board":"127.0.0.1:6234","event":"retrying","of":3,"reason":"no answer","status":3})"
        << "'status' was unexpected";
    // 11 attempts is above the 10 that --attempts accepts.
    QTest::newRow("an attempt past the last")
        << R"({"attempt":3,"board":"127.0.0.1:6234","event":"retrying","of":11,"reason":"no answer"})"
        << "11 is greater than the maximum of 10";
    QTest::newRow("another image, the upgrade goes on")
        << R"({"board":"127.0.0.1:6234","crc":57406,"event":"compared","fileCrc":48879,"length":4096,"start":2634022912})"
        << "";
    // A compared event may name a slice.
    QTest::newRow("the whole range matched, a slice did not")
        << R"({"board":"127.0.0.1:6234","crc":48879,"event":"compared","fileCrc":48879,"length":4096,"slice":2,"slices":2,"start":2634022912})"
        << "";
    // Slice 65 is above the 64 that --crc-slices accepts.
    QTest::newRow("a slice past the last")
        << R"({"board":"127.0.0.1:6234","crc":48879,"event":"compared","fileCrc":48879,"length":4096,"slice":65,"slices":2,"start":2634022912})"
        << "65 is greater than the maximum of 64";
    QTest::newRow("a board's event")
        << R"({"board":"127.0.0.1:6234","event":"connected","major":1,"minor":10,"version":"1:a"})"
        << "";
    // An event name outside the schema's list is refused.
    QTest::newRow("an event nobody prints") << R"({"event":"flashed","status":0})"
                                            << "'flashed' is not one of";
    QTest::newRow("a field the schema does not know")
        << R"({"board":"127.0.0.1:6234","event":"erased","mac":"02:00:00:00:00:01"})"
        << "'mac' was unexpected";
    QTest::newRow("a required field missing")
        << R"({"board":"127.0.0.1:6234","bytes":16,"event":"progress","records":1,"total":259,"totalBytes":4096})"
        << "'percent' is a required property";
    // Numbers must be JSON numbers, not text.
    QTest::newRow("a number as text")
        << R"({"board":"127.0.0.1:6234","bytes":16,"event":"progress","percent":"0.3","records":1,"total":259,"totalBytes":4096})"
        << "is not of type 'number'";
    // "1.10" is not the "major:minor" form that connected events use, e.g. "1:a".
    QTest::newRow("a version not in the window's form")
        << R"({"address":"127.0.0.1","event":"found","major":1,"minor":10,"requests":1,"rttMs":0.4,"version":"1.10"})"
        << "does not match";
    // A failure with status 0 is refused on its status.
    QTest::newRow("success that failed") << R"({"event":"failed","reason":"no answer","status":0})"
                                         << "status";
    // A scan's final event concerns a range, not one board.
    QTest::newRow("a board on a scan's event")
        << R"({"addresses":14,"answered":0,"board":"127.0.0.1:6234","event":"scanned","port":6234,"range":"127.0.0.0/28","seconds":1.05,"sent":42,"status":3,"unreachable":0})"
        << "'board' was unexpected";
}

// Runs the schema checker on one line, so the schema itself is tested before other tests rely on
// it.
void tst_Cli::eventSchema()
{
    QFETCH(QString, line);
    QFETCH(QString, refusal);

    QString error;
    // The one line is validated the same way as a run's output.
    const bool valid = ValidateEvents({line}, error);
    if (refusal.isEmpty()) {
        // A valid row fails with the validator's reason.
        QVERIFY2(valid, qPrintable(error));
        return;
    }
    QVERIFY2(!valid, qPrintable(line));
    // The reason must quote the line and hold the row's words, so a refusal for some other fault
    // fails the row.
    QVERIFY2(error.contains(line) && error.contains(refusal), qPrintable(error));
}

// JMP_TO_APP goes out exactly once after a successful upgrade, and never after a failure.
void tst_Cli::jump_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("jumps");

    // With --jump, the jump follows an unverified upgrade too.
    QTest::newRow("after an unverified upgrade") << QStringList{} << QStringList{"--no-verify"} << 0 << 1;
    QTest::newRow("after verification") << QStringList{} << QStringList{} << 0 << 1;
    // 0.2 s gives a single try.
    QTest::newRow("no board") << QStringList{"--silent"} << QStringList{"--connect-timeout", "0.2"} << 3 << 0;
    QTest::newRow("program unanswered") << QStringList{"--silent-after", "2"} << QStringList{} << 4 << 0;
    QTest::newRow("crc mismatch") << QStringList{"--lose-writes", "1"} << QStringList{"--verify"} << 5 << 0;
}

// Counts JMP_TO_APP in the board's transcript and its line in the output for each outcome.
void tst_Cli::jump()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, status);
    QFETCH(int, jumps);

    SimProcess sim(QStringList{"--ip", TestAddress(86), "--erase-ms", "0"} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    CliResult run;
    QString error;
    // --jump comes before the row's options and the file.
    QVERIFY2(
        RunCli(QStringList{"--ip", TestAddress(86), "--jump"} + cliArgs + QStringList{file("small.hex")}, run, error),
        qPrintable(error));
    QVERIFY2(run.exitCode == status, run.err.constData());
    // The jump line appears exactly when JMP_TO_APP went out.
    QCOMPARE(Lines(run.out).contains("JMP_TO_APP sent: the board starts its application"), jumps == 1);
    // The board starts its application itself: nobody is told to power-cycle it.
    QCOMPARE(Lines(run.out).contains("FIRMWARE SUCCESSFULLY UPGRADED"), jumps == 1);
    // No power-cycle line in any row, failures included.
    QVERIFY2(!run.out.contains("Power Cycle the board"), run.out.constData());

    QVERIFY2(Fence(sim, error), qPrintable(error));
    const QStringList commands = Commands(Requests(sim));
    // JMP_TO_APP as many times as the row says, 0 or 1.
    QCOMPARE(commands.count("JMP_TO_APP"), jumps);
    if (jumps == 1) {
        // The jump is the last request. Before it comes the last READ_CRC, or the last batch under
        // --no-verify.
        QCOMPARE(commands.last(), QString("JMP_TO_APP"));
        QCOMPARE(commands[commands.size() - 2],
                 QString(!cliArgs.contains("--no-verify") ? "READ_CRC" : "PROGRAM_FLASH"));
    }
}

// --program-delay and --erase-delay reach the engine: the board sees the tries that far
// apart. One delay above its default and one far below it, so that a delay that is
// ignored falls outside the window either way.
void tst_Cli::retryDelays_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("delayMs");

    // PROGRAM_FLASH's default of 500 ms lies below this row's window of 1350-3500 ms, so a delay
    // left at its default fails the row.
    QTest::newRow("program delay 1500 ms")
        << QStringList{"--silent-after", "2"} << QStringList{"--program-tries", "3", "--program-delay", "1500"}
        << "PROGRAM_FLASH" << 3 << 1500;
    // ERASE_FLASH's default of 5000 ms lies above this row's window of 270-2300 ms.
    QTest::newRow("erase delay 300 ms") << QStringList{"--silent-after", "1"}
                                        << QStringList{"--erase-tries", "4", "--erase-delay", "300"} << "ERASE_FLASH"
                                        << 4 << 300;
}

// Times the board's receipt of each try of one command, which stays unanswered.
void tst_Cli::retryDelays()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(QString, command);
    QFETCH(int, tries);
    QFETCH(int, delayMs);

    SimProcess sim(QStringList{"--ip", TestAddress(87), "--erase-ms", "0"} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    CliResult run;
    QString error;
    QVERIFY2(RunCli(QStringList{"--ip", TestAddress(87)} + cliArgs + QStringList{file("small.hex")}, run, error),
             qPrintable(error));
    // Both rows end with the board silent: status 4.
    QVERIFY2(run.exitCode == 4, run.err.constData());

    QVERIFY2(Fence(sim, error), qPrintable(error));
    QList<qint64> sends;
    // The board's receive times of the row's command, in order.
    for (const TranscriptEntry &e : Requests(sim))
        if (e.command == command)
            sends << e.timeMs;
    // The number of tries given on the command line.
    QCOMPARE(sends.size(), tries);
    // Never early; late by at most 2 s on a loaded machine, far less than the defaults' 5000 ms.
    for (int i = 1; i < sends.size(); ++i) {
        const qint64 gap = sends[i] - sends[i - 1];
        // Example for 1500 ms: 1500 * 9 / 10 = 1350 <= gap <= 3500.
        QVERIFY2(gap >= delayMs * 9 / 10 && gap <= delayMs + 2000,
                 qPrintable(QString("try %1 came %2 ms after the one before").arg(i + 1).arg(gap)));
    }
}

// Only strict dotted decimal is an address. Each text is one that a lenient reading
// (inet_aton's octal, hex, shortened forms, wrapping octets, trimming) takes for the
// simulator's address: nothing may reach it.
void tst_Cli::strictAddresses_data()
{
    QTest::addColumn<QString>("ip");

    const QString net = TestNet();                 // "127.X"
    const QString second = net.section('.', 1, 1); // "X"
    QTest::newRow("leading zero, octal 0130 = 88") << net + ".0.0130";
    QTest::newRow("padded octet") << net + ".00.88";
    QTest::newRow("hex octet") << "0x7f." + second + ".0.88";
    QTest::newRow("shortened, last part 16-bit") << net + ".88";
    QTest::newRow("octet above 255, wraps to 88") << net + ".0.344";
    QTest::newRow("spaces around") << " " + TestAddress(88) + " ";
    QTest::newRow("hostname") << "localhost";
}

// One simulator at TestAddress(88); each lenient spelling of that address must be refused before
// anything is sent.
void tst_Cli::strictAddresses()
{
    QFETCH(QString, ip);
    // Each row is built to read, leniently, as this address, so it must be the net plus ".0.88".
    QCOMPARE(TestAddress(88), TestNet() + ".0.88");

    SimProcess sim({"--ip", TestAddress(88), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    QString error;
    // Each text is tried both as text and with --json.
    for (const bool json : {false, true}) {
        CliResult run;
        QStringList args{"--ip", ip, file("small.hex")};
        // --json goes first, before --ip.
        if (json)
            args.prepend("--json");
        QVERIFY2(RunCli(args, run, error), qPrintable(error));
        QCOMPARE(run.exitCode, 1);
        const QStringList err = Lines(run.err);
        QCOMPARE(err.size(), 2);
        // The address is quoted as given, spaces included.
        QVERIFY2(err[0].startsWith("ostrelin-cli: error: --ip " + ip + ": not an IPv4 address"), qPrintable(err[0]));
        if (json) {
            // Under --json the usage error is a single "failed" event with status 1.
            const QList<QJsonObject> events = JsonLines(run.out, error);
            QVERIFY2(events.size() == 1, qPrintable(error + run.out));
            QCOMPARE(events.first().value("event").toString(), QString("failed"));
            QCOMPARE(events.first().value("status").toInt(), 1);
        } else {
            // In text mode, nothing on standard output.
            QVERIFY2(run.out.isEmpty(), run.out.constData());
        }
    }

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // No request reached the simulator from any of the texts.
    QCOMPARE(Requests(sim).size(), 0);
}

// A stop signal mid-programming: the worker stops (the board hears nothing more), the
// run ends with its own line, JSON event and status instead of dying silently.
void tst_Cli::stopSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("json");

    // The status is 128 + signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, JSON") << int(SIGINT) << true;
    QTest::newRow("SIGTERM, JSON") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
}

// The CLI runs as a plain QProcess so the test can signal it mid-programming and read both
// channels afterwards.
void tst_Cli::stopSignals()
{
    QFETCH(int, signal);
    QFETCH(bool, json);

    // Each answer 400 ms late: the medium file would take a minute, and no request
    // follows another within 400 ms.
    SimProcess sim({"--ip", TestAddress(89), "--erase-ms", "0", "--delay-ms", "400"});
    // A 400 ms answer delay leaves a clear gap between requests, so "at most one more" below is
    // meaningful.
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    // Started directly, not through RunCli, so the test can signal it while it runs.
    QProcess cli;
    // Output and error are kept apart and both read after the end.
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args{"--ip", TestAddress(89), file("medium.hex")};
    if (json)
        args.prepend("--json");
    cli.start(CliProgram(), args);
    QVERIFY2(cli.waitForStarted(10000), qPrintable(cli.errorString()));
    // Kills a program the test left running, e.g. after a failed check, so it does not go on at
    // the board into the next test.
    auto kill = qScopeGuard([&cli] {
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(5000);
        }
    });

    // Mid-programming: a few batches acknowledged.
    QTRY_VERIFY_WITH_TIMEOUT(Commands(sim.transcript()).count("PROGRAM_FLASH") >= 3, 30000);
    // The requests heard up to the signal; the transcript here has no fence in it.
    const int before = sim.transcript().size();
    // The signal goes straight to the program.
    QCOMPARE(::kill(pid_t(cli.processId()), signal), 0);
    QVERIFY2(cli.waitForFinished(20000), "ostrelin-cli did not end after the signal");
    // A normal exit with the status, not death by the signal.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 128 + signal);

    const QByteArray out = cli.readAllStandardOutput();
    const QByteArray errText = cli.readAllStandardError();
    // Exactly one error line, giving the signal and that the board may be half done.
    const QStringList errors = Lines(errText).filter(QRegularExpression("^ostrelin-cli: error: "));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("interrupted by SIG"), qPrintable(errors.first()));
    QVERIFY2(errors.first().endsWith("the board may be partly programmed; run it again"), qPrintable(errors.first()));
    if (json) {
        QString error;
        const QList<QJsonObject> events = JsonLines(out, error);
        QVERIFY2(!events.isEmpty(), qPrintable(error + out));
        // The final event has exactly these three fields.
        QCOMPARE(
            events.last(),
            (QJsonObject{{"board", TestAddress(89) + ":6234"}, {"event", "interrupted"}, {"status", 128 + signal}}));
        // No verification or success event after the stop.
        QCOMPARE(EventShape(events), QString("connected,erased,progress*,interrupted"));
    } else {
        const QStringList lines = Lines(out);
        QVERIFY2(!lines.isEmpty(), out.constData());
        // The last line on standard output says the same in words.
        QCOMPARE(lines.last(), QString("interrupted: the board may be partly programmed; run it again"));
        QVERIFY2(!out.contains("FIRMWARE SUCCESSFULLY UPGRADED"), out.constData());
    }

    // What was on its way when the signal came may still arrive; nothing after it.
    QString error;
    QVERIFY2(Fence(sim, error), qPrintable(error));
    const QList<TranscriptEntry> requests = Requests(sim);
    // At most one request after the signal: the one that may have been on its way.
    QVERIFY2(requests.size() <= before + 1,
             qPrintable(QString("%1 requests after the signal").arg(requests.size() - before)));
    // No verification after a stop.
    QCOMPARE(Commands(requests).count("READ_CRC"), 0);
}

// Under a wrapper the stop comes twice, from the wrapper and to the group: it is one
// stop, reported once, with the final line and event last. Short runs: a silent board
// while connecting, a slow one while programming; and timeout's own deadline.
void tst_Cli::wrapperStops_data()
{
    QTest::addColumn<int>("signal"); // sent to the wrapper; 0: the wrapper's deadline stops the run
    QTest::addColumn<bool>("programming");
    QTest::addColumn<bool>("json");

    // Each signal in each phase, in JSON and in text, then timeout's own deadline in both.
    for (const bool json : {true, false}) {
        const QString format = json ? "JSON" : "text";
        for (const int signal : {SIGINT, SIGTERM}) {
            const QString name = signal == SIGINT ? "SIGINT" : "SIGTERM";
            QTest::addRow("%s while connecting, %s", qPrintable(name), qPrintable(format)) << signal << false << json;
            QTest::addRow("%s while programming, %s", qPrintable(name), qPrintable(format)) << signal << true << json;
        }
        // Signal 0 means timeout's 2 s deadline stops the run.
        QTest::addRow("timeout's deadline, %s", qPrintable(format)) << 0 << true << json;
    }
    // SIGHUP only while programming, in JSON.
    QTest::newRow("SIGHUP while programming, JSON") << int(SIGHUP) << true << true;
}

// The CLI runs under coreutils' timeout, so every stop reaches it twice, from timeout and through
// the process group.
void tst_Cli::wrapperStops()
{
    QFETCH(int, signal);
    QFETCH(bool, programming);
    QFETCH(bool, json);
    QVERIFY2(!TimeoutProgram().isEmpty(), "timeout (coreutils) is not installed");

    // An address on its own subnet, apart from the other tests'.
    const QString ip = TestAddress(1, 22);
    // Programming rows get a board that answers 100 ms late. Connecting rows get a silent one, so
    // the run sits in READ_BOOT_INFO's tries.
    SimProcess sim(programming ? QStringList{"--ip", ip, "--erase-ms", "0", "--delay-ms", "100"}
                               : QStringList{"--ip", ip, "--silent"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    // The deadline lands in the middle: the medium file takes 14 s at 100 ms a batch.
    QStringList args{signal ? "60" : "2", CliProgram(), "--ip", ip, file("medium.hex")};
    // --json goes after the file, which the CLI accepts.
    if (json)
        args << "--json";
    QProcess wrapper;
    // timeout's arguments are the duration (60 s, long past the signal, or 2 s for the deadline
    // rows), then the program and its own arguments.
    wrapper.start(TimeoutProgram(), args);
    QVERIFY2(wrapper.waitForStarted(10000), qPrintable(wrapper.errorString()));
    auto kill = qScopeGuard([&wrapper] {
        if (wrapper.state() != QProcess::NotRunning) {
            wrapper.kill();
            wrapper.waitForFinished(5000);
        }
    });
    if (signal) {
        const QString command = programming ? "PROGRAM_FLASH" : "READ_BOOT_INFO";
        // Two of the phase's command show the run is in that phase.
        QTRY_VERIFY_WITH_TIMEOUT(Commands(sim.transcript()).count(command) >= 2, 30000);
        // The signal goes to timeout, which passes it on.
        QCOMPARE(::kill(pid_t(wrapper.processId()), signal), 0);
    }
    QVERIFY2(wrapper.waitForFinished(30000), "the run did not end after the stop");
    QCOMPARE(wrapper.exitStatus(), QProcess::NormalExit);
    // The deadline stops the run with SIGTERM, timeout's default signal.
    const int stoppedBy = signal ? signal : SIGTERM;
    QCOMPARE(wrapper.exitCode(), signal ? 128 + signal : 124); // 124: timeout's own for its deadline

    const QByteArray out = wrapper.readAllStandardOutput();
    const QByteArray errText = wrapper.readAllStandardError();
    const QStringList errors = Lines(errText).filter(QRegularExpression("^ostrelin-cli: error: "));
    // Exactly one error line, naming the signal that stopped the run.
    QCOMPARE(errors, QStringList{QString("ostrelin-cli: error: interrupted by %1: the board may be partly "
                                         "programmed; run it again")
                                     .arg(stoppedBy == SIGINT    ? "SIGINT"
                                          : stoppedBy == SIGTERM ? "SIGTERM"
                                                                 : "SIGHUP")});
    if (json) {
        QString error;
        const QList<QJsonObject> events = JsonLines(out, error);
        QVERIFY2(!events.isEmpty(), qPrintable(error + out));
        // The final event is exactly board, event and status.
        QCOMPARE(events.last(),
                 (QJsonObject{{"board", ip + ":6234"}, {"event", "interrupted"}, {"status", 128 + stoppedBy}}));
        // Programming rows show progress before the stop; connecting rows show only the
        // interruption.
        QVERIFY2(EventShape(events).endsWith(programming ? ",progress*,interrupted" : "interrupted"),
                 qPrintable(EventShape(events)));
        // One stop gives one interrupted event, though two signals came.
        QCOMPARE(EventShape(events).count("interrupted"), 1);
    } else {
        const QStringList lines = Lines(out);
        const QString line = "interrupted: the board may be partly programmed; run it again";
        QVERIFY2(!lines.isEmpty() && lines.last() == line, out.constData());
        // The interrupted line appears once, and last.
        QCOMPARE(lines.count(line), 1);
    }
}

// A run that cannot end (its output is held, or its error output) is stopped by a
// signal that comes 2 s or more after the first; one sooner is the same stop. The final
// line still gets out where it can, once: the error line, or the JSON event.
void tst_Cli::laterSignalForces_data()
{
    // The signals, in the order they are sent.
    QTest::addColumn<QList<int>>("stops");
    // The gap before each signal after the first, e.g. {1000, 2000} for three signals.
    QTest::addColumn<QList<int>>("gapsMs"); // before each signal after the first
    // The expected exit status, always the first signal's.
    QTest::addColumn<int>("status");
    // "output": standard output held from the start; "errors": standard error held once
    // connected; "errors, quiet": with --quiet, held from the start, so that the run
    // writes its own JSON end and then waits to write its error line.
    QTest::addColumn<QString>("held");

    // 143 is 128 + SIGTERM's 15.
    QTest::newRow("SIGTERM, again 3 s later") << QList<int>{SIGTERM, SIGTERM} << QList<int>{3000} << 143 << "output";
    // 130 is 128 + SIGINT's 2, since the status is the first signal's.
    QTest::newRow("SIGINT, SIGTERM 3 s later: the first one's status")
        << QList<int>{SIGINT, SIGTERM} << QList<int>{3000} << 130 << "output";
    // The second signal, 1 s after the first, counts as the same stop. The third, 3 s after the
    // first, ends the run.
    QTest::newRow("SIGTERM, again after 1 s: the same stop; after 3 s in all, the end")
        << QList<int>{SIGTERM, SIGTERM, SIGTERM} << QList<int>{1000, 2000} << 143 << "output";
    // Here standard error is held, so the error line cannot get out, but the JSON end on standard
    // output can.
    QTest::newRow("standard error held: the JSON end still gets out")
        << QList<int>{SIGTERM, SIGTERM} << QList<int>{3000} << 143 << "errors";
    // With --quiet, standard error is held from the start. The run writes its own JSON end, then
    // waits on its error line; the forced end must not add a second JSON event.
    QTest::newRow("standard error held after the run's own JSON end: not a second one")
        << QList<int>{SIGTERM, SIGTERM} << QList<int>{3000} << 143 << "errors, quiet";
}

// The run's output is put on a held pseudo-terminal so it cannot end by itself, and only a later
// signal may end it.
void tst_Cli::laterSignalForces()
{
    QFETCH(QList<int>, stops);
    QFETCH(QList<int>, gapsMs);
    QFETCH(int, status);
    QFETCH(QString, held);
    // Whether standard error, rather than standard output, goes to the held terminal.
    const bool errorsHeld = held.startsWith("errors");

    const QString ip = TestAddress(2, 22);
    // 100 ms per batch keeps the run going well past all the signals.
    SimProcess sim({"--ip", ip, "--erase-ms", "0", "--delay-ms", "100"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // Resumed and closed when the function ends, which lets a program still blocked go on.
    HeldTerminal terminal;
    QString error;
    // Held from the start in every row except "errors", which holds it only once the run has
    // connected.
    QVERIFY2(terminal.open(error, held != "errors"), qPrintable(error));

    QProcess cli;
    // The held terminal takes one channel; QProcess reads the other.
    if (errorsHeld)
        cli.setStandardErrorFile(terminal.name());
    else
        cli.setStandardOutputFile(terminal.name());
    QStringList args{"--ip", ip, "--json", file("medium.hex")};
    // --quiet leaves nothing on standard error before the end.
    if (held == "errors, quiet")
        args << "--quiet";
    cli.start(CliProgram(), args);
    QVERIFY2(cli.waitForStarted(10000), qPrintable(cli.errorString()));
    auto kill = qScopeGuard([&cli] {
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(5000);
        }
    });
    // Connected: the stops are caught, and its next line waits for the terminal.
    QTRY_VERIFY_WITH_TIMEOUT(Commands(sim.transcript()).contains("ERASE_FLASH"), 30000);
    // The "errors" row holds the terminal only now, after the connected line has got out.
    if (held == "errors")
        QVERIFY(terminal.hold());

    // The first signal.
    QCOMPARE(::kill(pid_t(cli.processId()), stops[0]), 0);
    for (int i = 1; i < stops.size(); ++i) {
        // waitForFinished must time out: the run must still be alive through each gap.
        QVERIFY2(!cli.waitForFinished(gapsMs[i - 1]),
                 qPrintable(QString("ended within %1 ms of signal %2").arg(gapsMs[i - 1]).arg(i)));
        QCOMPARE(::kill(pid_t(cli.processId()), stops[i]), 0);
    }
    // The last signal came 3 s or more after the first, so the run must now end.
    QVERIFY2(cli.waitForFinished(10000), "a signal 3 s after the first did not end the run");
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // The first signal's status, whatever came later.
    QCOMPARE(cli.exitCode(), status);
    // Standard output was not held, so the JSON events can be read; the error line went to the
    // held terminal.
    if (errorsHeld) {
        const QList<QJsonObject> events = JsonLines(cli.readAllStandardOutput(), error);
        QVERIFY2(!events.isEmpty(), qPrintable(error));
        // Exactly the three fields, status included.
        QCOMPARE(events.last(), (QJsonObject{{"board", ip + ":6234"}, {"event", "interrupted"}, {"status", status}}));
        // The forced end added no second interrupted event.
        QCOMPARE(EventShape(events).count("interrupted"), 1);
        return;
    }
    // Standard output was held, so only the error line can be checked, on standard error.
    const QStringList errors = Lines(cli.readAllStandardError()).filter(QRegularExpression("^ostrelin-cli: error: "));
    QCOMPARE(errors, QStringList{QString("ostrelin-cli: error: interrupted by %1: the board may be partly programmed; "
                                         "run it again")
                                     .arg(status == 130 ? "SIGINT" : "SIGTERM")});
}

// A silent board, but answers from another address: the failure says where they came from.
void tst_Cli::foreignAnswers()
{
    // The board at address 90 stays silent while datagrams reach the program from address 91.
    SimProcess sim({"--ip", TestAddress(90), "--erase-ms", "0", "--drop-answers", "1", "--stranger", TestAddress(91)});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    CliResult run;
    QString error;
    // 0.6 s gives 3 tries.
    QVERIFY2(RunCli({"--ip", TestAddress(90), "--connect-timeout", "0.6", file("small.hex")}, run, error),
             qPrintable(error));
    QVERIFY2(run.exitCode == 3, run.err.constData());
    const QStringList errors = Lines(run.err).filter(QRegularExpression("^ostrelin-cli: error: "));
    // One error line only.
    QCOMPARE(errors.size(), 1);
    // One stranger's answer per try; the last may come after the failure was declared.
    const QRegularExpression expected(
        QString(R"(^ostrelin-cli: error: no answer to READ_BOOT_INFO from %1:6234 \(3 tries, 200 ms apart\); )"
                R"(([23]) datagrams from other addresses, first from %2:6234$)")
            .arg(QRegularExpression::escape(TestAddress(90)), QRegularExpression::escape(TestAddress(91))));
    // [23]: two or three strangers' datagrams, one per try.
    QVERIFY2(expected.match(errors.first()).hasMatch(), qPrintable(errors.first()));
    QVERIFY2(Fence(sim, error), qPrintable(error));
    // Three tries, nothing else, reached the board.
    QCOMPARE(CountsMismatch(Requests(sim), {"READ_BOOT_INFO=3"}), QString());
}

// A board that answers, but not so that it can be taken: the reason says what came.
void tst_Cli::oddBoardAnswers_data()
{
    QTest::addColumn<QByteArray>("bootInfo"); // the board's answers, empty for none
    QTest::addColumn<QByteArray>("erase");
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason"); // a pattern; BOARD for the board's "ADDRESS:PORT"

    // A five-byte answer payload starting with the command byte 0x01. The played board gives it to
    // READ_BOOT_INFO in the row that must get past the connect.
    const QByteArray version = Frame({0x01, 0x00, 0x00, 0x01, 0x00});
    // Only the command byte, 0x01: an answer, but without the rest.
    QTest::newRow("READ_BOOT_INFO without its version")
        << Frame({0x01}) << QByteArray() << QByteArray() << QStringList{"--connect-timeout", "0.6"} << 3
        << R"(BOARD answered READ_BOOT_INFO without its version, 3 times \(3 tries, 200 ms apart\))";
    // The same five bytes with 300 bytes of padding. The program counts the answer as oversize, so
    // it reads as no answer.
    QTest::newRow("READ_BOOT_INFO answers too long")
        << Frame({0x01, 0x00, 0x00, 0x01, 0x00}, 300) << QByteArray() << QByteArray()
        << QStringList{"--connect-timeout", "0.6"} << 3
        << R"(no answer to READ_BOOT_INFO from BOARD \(3 tries, 200 ms apart\); 3 oversize datagrams from the board)";
    // The erase is answered with its command byte alone and programming with an oversize frame;
    // 100 ms between tries keeps the row short.
    QTest::newRow("PROGRAM_FLASH answers too long")
        << version << Frame({0x02}) << Frame({0x03}, 300) << QStringList{"--program-delay", "100"} << 4
        << QString(R"(no answer to PROGRAM_FLASH from BOARD after 0 of %1 records \(3 tries, 100 ms apart\); )"
                   R"(3 oversize datagrams from the board; the flash is partly programmed)")
               .arg(smallFigures_.records);
}

// No simulator here: PlayedBoard answers from the test's own event loop with the row's frames.
void tst_Cli::oddBoardAnswers()
{
    QFETCH(QByteArray, bootInfo);
    QFETCH(QByteArray, erase);
    QFETCH(QByteArray, program);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QMap<int, QByteArray> answers;
    // Commands 1, 2 and 3 are READ_BOOT_INFO, ERASE_FLASH and PROGRAM_FLASH. A row's empty answer
    // leaves its command out, so the played board keeps quiet for it.
    for (const auto &[command, answer] : {std::pair<int, QByteArray>{1, bootInfo}, {2, erase}, {3, program}})
        if (!answer.isEmpty())
            answers.insert(command, answer);
    // An address on a subnet of its own, for the played board alone.
    const QString ip = TestAddress(6, 25);
    PlayedBoard board(ip, answers);
    // A bind that failed would leave the CLI with no board at all.
    QVERIFY(board.ok);

    CliResult run;
    QString error;
    // --quiet leaves only the error line on standard error.
    QVERIFY2(RunCli(QStringList{"--ip", ip, "--quiet"} + cliArgs + QStringList{file("small.hex")}, run, error),
             qPrintable(error));
    QVERIFY2(run.exitCode == status, run.err.constData());
    const QRegularExpression expected(
        "^ostrelin-cli: error: " + reason.replace("BOARD", QRegularExpression::escape(ip + ":6234")) + "$");
    // One line in all.
    QCOMPARE(Lines(run.err).size(), 1);
    QVERIFY2(expected.match(Lines(run.err).front()).hasMatch(), run.err.constData());
}

// No route to the board: in a network namespace of its own, with only loopback (and
// that down), a send to 169.254.x.x fails at once. The user reads the send's error, not
// "no answer", and nothing else reaches standard error (once Qt warned there that it
// could not queue the socket's error signal).
void tst_Cli::noRouteToTheBoard()
{
    const QString unshare = QStandardPaths::findExecutable("unshare");
    // Skipped, not failed, where unshare is missing.
    if (unshare.isEmpty())
        QSKIP("unshare (util-linux) is not installed: no network namespace to test a missing route in");
    QProcess probe;
    // A probe: unshare -n true fails where namespaces are not allowed to this user.
    probe.start(unshare, {"-n", "true"});
    // Skipped, not failed, with the reason unshare gave.
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP(qPrintable("network namespaces are refused here (unshare -n: "
                         + QString::fromLocal8Bit(probe.readAllStandardError().trimmed())
                         + "); run the suite as root to test an upgrade with no route"));

    CliOptions options;
    // unshare is the program, and the CLI runs inside the new namespace.
    options.program = unshare;
    CliResult run;
    QString error;
    QVERIFY2(
        RunCli({"-n", CliProgram(), "--ip", "169.254.62.34", "--quiet", "--connect-timeout", "0.6", file("small.hex")},
               run, error, options),
        qPrintable(error));
    QVERIFY2(run.exitCode == 3, run.err.constData());
    // The whole of standard error: the send's error once, with its 3 tries.
    QCOMPARE(Lines(run.err), QStringList{"ostrelin-cli: error: cannot send READ_BOOT_INFO to 169.254.62.34:6234: "
                                         "network unreachable (3 tries, 200 ms apart)"});
    // Standard output: an empty line, then the connect failure.
    QCOMPARE(Lines(run.out), (QStringList{"", "Unable to connect to the board"}));
}

// Files that are programmed as they are: records outside the flash image are sent, said
// to be unchecked and listed by --check; a name that is not UTF-8 reaches the OS intact
// (the shell's printf makes the bytes, which QProcess's arguments cannot carry).
void tst_Cli::filesAsGiven_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name"); // printf %b escapes
    QTest::addColumn<QStringList>("checkLines");
    QTest::addColumn<QString>("runLine"); // a line of the upgrade's output, or empty

    // mixed.hex's 5000 application bytes form one range; its 16 boot-flash bytes lie outside the
    // image.
    QTest::newRow("boot-flash records beside the application")
        << "mixed.hex"
        << "mixed-copy.hex"
        << QStringList{"range: 0x9D000000-0x9D001387 (5000 bytes)",
                       "outside the flash image: 1 data record, 16 bytes (sent, but READ_CRC cannot check them)",
                       "outside: 0x9FC02FF0-0x9FC02FFF (16 bytes)"}
        << "1 data record (16 bytes) sent but not covered by the CRC: outside the application flash "
           "(0x9D000000-0x9D4FFFFF), so READ_CRC cannot check them";
    // Only the record's 16 bytes below the image go unchecked; the rest is the image's.
    QTest::newRow("a record across the image's start")
        << "across.hex"
        << "across-copy.hex"
        << QStringList{"range: 0x9D000000-0x9D001377 (4984 bytes)",
                       "outside the flash image: 1 data record, 16 bytes (sent, but READ_CRC cannot check them)",
                       "outside: 0x9CFFFFF0-0x9CFFFFFF (16 bytes)", "READ_CRC length: 4984"}
        << "1 data record (16 bytes) sent but not covered by the CRC: outside the application flash "
           "(0x9D000000-0x9D4FFFFF), so READ_CRC cannot check them";
    // The same small.hex under a name with bytes 0xFF and 0xFE, written as printf escapes.
    QTest::newRow("name not valid UTF-8")
        << "small.hex"
        << "fw-\\377\\376.hex" << QStringList{"range: 0x9D000000-0x9D000FFF (4096 bytes)"} << QString();
}

// Copies the row's source under the row's raw name, then runs --check and an upgrade on it through
// sh.
void tst_Cli::filesAsGiven()
{
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(QStringList, checkLines);
    QFETCH(QString, runLine);

    QFile in(file(source));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray content = in.readAll();
    // The escapes become raw bytes here, the same bytes the shell's printf makes; names without
    // escapes stay as they are.
    QByteArray rawName = name.toLatin1().replace("\\377", "\xFF").replace("\\376", "\xFE");
    // The copy sits in the fixture folder under the raw name.
    const QByteArray path = QFile::encodeName(dir_->path()) + "/" + rawName;
    // fopen gets the raw bytes, so the name reaches the OS undecoded.
    std::FILE *out = std::fopen(path.constData(), "wb");
    QVERIFY(out);
    // All of the content must be written, and the close must succeed.
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), out) == size_t(content.size());
    QVERIFY(std::fclose(out) == 0 && written);
    // QTemporaryDir cannot remove a name it cannot decode.
    struct Remove
    {
        // A reference: path is declared before remove, so it still exists when remove's destructor
        // runs.
        const QByteArray &path;
        // Removes the copy however the function ends, failures included.
        ~Remove() { std::remove(path.constData()); }
    } remove{path};

    SimProcess sim({"--ip", TestAddress(92), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // sh's printf is what turns the escapes into bytes for the program's argument.
    const QString shell = QStandardPaths::findExecutable("sh");
    QVERIFY(!shell.isEmpty());
    CliOptions viaShell;
    viaShell.program = shell;
    // Runs the CLI through sh, so the file name can be made of raw bytes.
    const auto runWith = [&](const QStringList &args, CliResult &run, QString &error) {
        // $1 is the escaped name, which printf %b turns into bytes. After shift, the CLI and its
        // arguments remain in "$@", and the name goes last.
        return RunCli(QStringList{"-c", R"(name=$(printf '%b' "$1"); shift; exec "$@" "$name")", "sh",
                                  dir_->path() + "/" + name, CliProgram()}
                          + args,
                      run, error, viaShell);
    };

    CliResult run;
    QString error;
    // --check with the raw name.
    QVERIFY2(runWith({"--check"}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QStringList checked = Lines(run.out);
    for (const QString &line : checkLines)
        QVERIFY2(checked.contains(line), run.out.constData());
    // The first line gives the path as the bytes the OS has, not a decoded form.
    QVERIFY2(run.out.startsWith("file: " + path + "\n"), run.out.constData());

    // The same name with a board and --verify.
    QVERIFY2(runWith({"--ip", TestAddress(92), "--verify"}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QStringList lines = Lines(run.out);
    QVERIFY2(lines.contains("FIRMWARE SUCCESSFULLY UPGRADED"), run.out.constData());
    // The uncovered line appears once for the rows with records outside the image, and never for
    // the plain file.
    QCOMPARE(lines.filter("not covered by the CRC").size(), runLine.isEmpty() ? 0 : 1);
    if (!runLine.isEmpty())
        QVERIFY2(lines.contains(runLine), run.out.constData());

    // Every record went out, those outside the image too, and the CRC matched.
    QVERIFY2(Fence(sim, error), qPrintable(error));
    const QList<TranscriptEntry> requests = Requests(sim);
    HexImage image;
    // The source's records, the same content the copy has.
    QVERIFY(ReadHexImage(file(source), image));
    int recordsSent = 0;
    for (const TranscriptEntry &e : requests)
        recordsSent += e.command == "PROGRAM_FLASH" ? e.records : 0;
    // At least every record of the file went out; a resent batch may count twice.
    QVERIFY2(recordsSent >= int(image.records.size()), qPrintable(QString::number(recordsSent)));
    QVERIFY(!requests.isEmpty());
    // The last request is READ_CRC, and it matched.
    QCOMPARE(requests.last().command, QString("READ_CRC"));
    QCOMPARE(requests.last().fields.value("crc"), QString("match"));
}

// --sha256: the file, read once, must have that digest, or it is refused before anything
// is sent; the file may come on standard input ("-").
void tst_Cli::sha256_data()
{
    QTest::addColumn<QStringList>("arguments"); // DIGEST: the file's SHA-256, FILE: small.hex
    QTest::addColumn<QString>("input");         // on standard input: "", "file", "half" of it, or "huge"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // in the one error line, or empty
    QTest::addColumn<bool>("sent");

    // A digest of other bytes, certain to differ from small.hex's.
    const QString other = QCryptographicHash::hash("another file", QCryptographicHash::Sha256).toHex();
    QTest::newRow("its digest") << QStringList{"--sha256", "DIGEST", "FILE"} << "" << 0 << "" << true;
    // The digest is taken in either case.
    QTest::newRow("its digest in capitals") << QStringList{"--sha256", "DIGEST-UPPER", "FILE"} << "" << 0 << "" << true;
    // The error gives both digests: the file's and the one asked for.
    QTest::newRow("another digest") << QStringList{"--sha256", other, "FILE"} << "" << 2
                                    << "FILE: its SHA-256 is DIGEST, not " + other + " as --sha256 requires" << false;
    QTest::newRow("another digest, JSON") << QStringList{"--json", "--sha256", other, "FILE"} << "" << 2
                                          << "its SHA-256 is DIGEST, not " + other << false;
    QTest::newRow("another digest, --check")
        << QStringList{"--check", "--sha256", other, "FILE"} << "" << 2 << "its SHA-256 is DIGEST" << false;
    QTest::newRow("another digest, --compare")
        << QStringList{"--compare", "--sha256", other, "FILE"} << "" << 2 << "its SHA-256 is DIGEST" << false;
    // "-" reads the file from standard input.
    QTest::newRow("on standard input") << QStringList{"--sha256", "DIGEST", "-"} << "file" << 0 << "" << true;
    // Half the file: its digest differs, and nothing is sent.
    QTest::newRow("on standard input, cut short")
        << QStringList{"--sha256", "DIGEST", "-"} << "half" << 2 << "standard input: its SHA-256 is " << false;
    // Standard input works without a digest too.
    QTest::newRow("on standard input, no digest asked") << QStringList{"-"} << "file" << 0 << "" << true;
    // The 64 MiB limit holds on standard input as well.
    QTest::newRow("on standard input, over 64 MiB")
        << QStringList{"-"} << "huge" << 2 << "standard input: too large for a HEX file" << false;
    // 63 hex digits, one short: a usage error.
    QTest::newRow("not a digest") << QStringList{"--sha256", other.left(63), "FILE"} << "" << 1
                                  << "--sha256 " + other.left(63) + ": not a SHA-256 digest" << false;
    // Two --sha256 options, even different ones, are a usage error.
    QTest::newRow("given twice") << QStringList{"--sha256", "DIGEST", "--sha256", other, "FILE"} << "" << 1
                                 << "--sha256 given twice" << false;
}

// Runs the CLI with the row's digest and input against a board at TestAddress(93), then checks the
// board was programmed only when the row says so.
void tst_Cli::sha256()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, input);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(bool, sent);

    SimProcess sim({"--ip", TestAddress(93), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QFile hex(file("small.hex"));
    QVERIFY(hex.open(QIODevice::ReadOnly));
    const QByteArray content = hex.readAll();
    // The file's SHA-256 in lower-case hex.
    const QString digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    // DIGEST, DIGEST-UPPER and FILE become the digest, its upper-case form and the path; other
    // arguments stay as they are.
    for (QString &a : arguments)
        a = a == "DIGEST-UPPER" ? digest.toUpper() : a == "DIGEST" ? digest : a == "FILE" ? file("small.hex") : a;
    // The expected error text gets the same substitutions.
    error.replace("DIGEST", digest).replace("FILE", file("small.hex"));
    CliOptions withInput;
    // Standard input gets the file, its first half, 67108865 colons, or nothing.
    withInput.input = input == "file"   ? content
                      : input == "half" ? content.left(content.size() / 2)
                      : input == "huge" ? QByteArray((qint64(64) << 20) + 1, ':')
                                        : QByteArray();

    CliResult run;
    QString message;
    // The board's --ip comes before the row's arguments.
    QVERIFY2(RunCli(QStringList{"--ip", TestAddress(93)} + arguments, run, message, withInput), qPrintable(message));
    QVERIFY2(run.exitCode == status, run.err.constData());
    const QStringList errors = Lines(run.err).filter(QRegularExpression("^ostrelin-cli: error: "));
    // One error line exactly when the row expects an error.
    QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
    // Under --json the only event is the failure, with the same reason.
    if (arguments.contains("--json")) {
        const QList<QJsonObject> events = JsonLines(run.out, message);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("event").toString(), QString("failed"));
        QCOMPARE(events.first().value("status").toInt(), status);
        QVERIFY(events.first().value("reason").toString().contains(error));
    }

    QVERIFY2(Fence(sim, message), qPrintable(message));
    // Requests were sent exactly when the row says so.
    QCOMPARE(!Requests(sim).isEmpty(), sent);
    if (!sent)
        return;
    // A run that sent also verified its CRC.
    QCOMPARE(Requests(sim).last().fields.value("crc"), QString("match"));
    QVERIFY(sim.stop());
    HexImage dump;
    QVERIFY2(sim.readDump(dump, &message), qPrintable(message));
    // The board holds exactly small.hex.
    QVERIFY(dump.bytes == small_.bytes);
}

// Standard output closed mid-run (a pipe into `head -1`): the upgrade goes on to its
// end and its exit status, the board fully programmed; standard error says once that
// the output is dropped.
void tst_Cli::closedOutput_data()
{
    QTest::addColumn<QStringList>("arguments"); // A, B: the boards
    QTest::addColumn<int>("boards");

    // --json: the first event passes through head, and the rest are dropped.
    QTest::newRow("--json") << QStringList{"--ip", "A", "--json"} << 1;
    QTest::newRow("the window's lines") << QStringList{"--ip", "A"} << 1;
    // With two boards, both jobs carry on after the output is gone.
    QTest::newRow("two boards, --json") << QStringList{"--ip", "A", "--ip", "B", "--json"} << 2;
}

// The CLI's output goes through `head -1` while the boards are still being programmed.
void tst_Cli::closedOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, boards);

    // Each answer 10 ms late: the medium file takes more than a second, long after
    // `head` has gone.
    std::vector<std::unique_ptr<SimProcess>> sims;
    // One simulator per board, at TestAddress(94) and TestAddress(95).
    for (int i = 0; i < boards; ++i) {
        sims.push_back(std::make_unique<SimProcess>(
            QStringList{"--ip", TestAddress(94 + i), "--erase-ms", "0", "--delay-ms", "10"}));
        QVERIFY2(sims.back()->start(), qPrintable(sims.back()->errorString()));
    }
    // A and B become those addresses.
    for (QString &a : arguments)
        a = a == "A" ? TestAddress(94) : a == "B" ? TestAddress(95) : a;
    const QString bash = QStandardPaths::findExecutable("bash");
    QVERIFY(!bash.isEmpty());
    CliOptions throughHead;
    throughHead.program = bash;
    CliResult run;
    QString error;
    // bash runs the CLI into head -1 and exits with the CLI's status from PIPESTATUS, not head's.
    QVERIFY2(RunCli(QStringList{"-c", R"("$@" | head -1; exit "${PIPESTATUS[0]}")", "bash", CliProgram()} + arguments
                        + QStringList{file("medium.hex")},
                    run, error, throughHead),
             qPrintable(error));
    // The run ends well though its output was cut.
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // head passed on one line only.
    QCOMPARE(run.out.count('\n'), 1);
    // The notice appears once, however many lines were dropped.
    QCOMPARE(Lines(run.err).filter("cannot write to standard output").size(), 1);
    // The notice is not an error line.
    QVERIFY2(!run.err.contains("ostrelin-cli: error: "), run.err.constData());

    HexImage image;
    QVERIFY(ReadHexImage(file("medium.hex"), image));
    // Each board was verified and holds the file.
    for (const auto &sim : sims) {
        QVERIFY2(Fence(*sim, error), qPrintable(error));
        QCOMPARE(Requests(*sim).last().fields.value("crc"), QString("match"));
        QVERIFY(sim->stop());
        HexImage dump;
        QVERIFY2(sim->readDump(dump, &error), qPrintable(error));
        QVERIFY2(dump.bytes == image.bytes, qPrintable(sim->address()));
    }
}

// A reader that pauses (`| (sleep 2; cat)`) while the lines fill its pipe and boards
// end meanwhile (their jobs' exits interrupt the blocked write with SIGCHLD), also on a
// non-blocking pipe: every line comes whole and in order, the final events, results
// and summary included, and the exit status is the run's. Nothing is dropped.
void tst_Cli::slowReader_data()
{
    QTest::addColumn<QStringList>("arguments"); // BOARDS: the range of boards
    QTest::addColumn<int>("boards");
    QTest::addColumn<bool>("nonBlocking");

    // A flash run of one board or many, in JSON.
    const QStringList flash{"--ip", "BOARDS", "--json"};
    // The station verb, with the same boards, in JSON.
    const QStringList station{"station", "--ip", "BOARDS", "--json", "--count", "12", "--poll", "50"};
    QTest::newRow("one board, non-blocking") << flash << 1 << true;
    QTest::newRow("many boards") << flash << 12 << false;
    QTest::newRow("many boards, non-blocking") << flash << 12 << true;
    QTest::newRow("station") << station << 12 << false;
    QTest::newRow("station, non-blocking") << station << 12 << true;
}

// Standard output goes into a 4096-byte pipe the test leaves unread for 2 s, then reads to the
// end.
void tst_Cli::slowReader()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, boards);
    QFETCH(bool, nonBlocking);

    const int subnet = 71; // this function's own
    const QString first = TestAddress(1, subnet);
    // With several boards, the range is the first address, "-", and the number of boards.
    const QString range = boards > 1 ? first + "-" + QString::number(boards) : first;
    // Many boards answer 1 ms late; a single board answers at once.
    SimProcess sim({"--ip", range, "--erase-ms", "0", "--delay-ms", boards > 1 ? "1" : "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // BOARDS becomes the range in the row's arguments.
    arguments.replaceInStrings("BOARDS", range);

    PipedCli cli;
    QString error;
    // The pipe, blocking or not, is made before the start.
    QVERIFY2(cli.Open(nonBlocking, error), qPrintable(error));
    // Many boards take small.hex. A single board takes medium.hex, so that its own output passes
    // the pipe's 4096 bytes.
    cli.start(CliProgram(), arguments + QStringList{file(boards > 1 ? "small.hex" : "medium.hex")});
    QVERIFY(cli.waitForStarted());
    // After the start, so the child already holds its copy.
    cli.CloseWriteEnd();
    QTest::qWait(2000); // the reader's pause: the run goes on behind a full pipe
    QByteArray out;
    // 120 s for the whole output; the last 300 bytes are shown on failure.
    QVERIFY2(cli.ReadToEnd(out, 120000), out.right(300).constData());
    // The child may still be exiting after end of file.
    QVERIFY(cli.state() == QProcess::NotRunning || cli.waitForFinished(30000));
    const QByteArray err = cli.readAllStandardError();
    // The run's status is 0, as if nobody had paused.
    QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0, err.constData());
    // Nothing was dropped for a full pipe.
    QVERIFY2(!err.contains("cannot write to standard output"), err.constData());
    QVERIFY2(out.size() > 4096, qPrintable(QString::number(out.size()))); // more than the pipe holds

    const QList<QJsonObject> events = JsonLines(out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    // A single board's events end verified, in order.
    if (boards == 1) {
        QCOMPARE(EventShape(events), QString("connected,erased,progress*,verifying,verified"));
        return;
    }
    // With several boards the summary comes last, with status 0.
    const QJsonObject summary = events.last();
    QCOMPARE(summary.value("event").toString(), QString("summary"));
    QCOMPARE(summary.value("status").toInt(-1), 0);
    // station's first argument is the verb itself.
    const bool station = arguments.first() == "station";
    QSet<QString> ended;
    // mid leaves out the summary.
    for (const QJsonObject &e : events.mid(0, events.size() - 1)) {
        const QString name = e.value("event").toString();
        // A station ends each board with "result"; flash ends each with "verified".
        if (station ? name == "result" : name == "verified")
            ended << e.value("board").toString();
    }
    // Each board ended exactly once, none lost.
    QCOMPARE(ended.size(), boards);
}

// JSON progress of a run of many batches: an event at the first batch of each whole
// percent, in order, and one for the last batch at 100 %, exactly as the batches the
// board acknowledged give them.
void tst_Cli::jsonProgress()
{
    // 1 ms per answer keeps the many batches quick.
    SimProcess sim({"--ip", TestAddress(96), "--erase-ms", "0", "--delay-ms", "1"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    CliResult run;
    QString error;
    QVERIFY2(RunCli({"--ip", TestAddress(96), "--json", file("medium.hex")}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));

    // Records acknowledged after each batch, from the board's side: every batch answered once.
    QVERIFY2(Fence(sim, error), qPrintable(error));
    // The running total of acknowledged records, one entry per batch.
    QList<int> acknowledged;
    for (const TranscriptEntry &e : Requests(sim)) {
        if (e.command != "PROGRAM_FLASH")
            continue;
        // Every batch was answered once, so the acknowledged records are the running totals.
        QCOMPARE(e.answer, QString("sent"));
        // A running total: batches of 16, 16 and 8 give 16, 32, 40.
        acknowledged << (acknowledged.isEmpty() ? 0 : acknowledged.last()) + e.records;
    }
    // The last total is every record.
    const int total = acknowledged.last();
    // More batches than percents, so the selection below leaves some batches out.
    QVERIFY2(acknowledged.size() > 100, qPrintable(QString::number(acknowledged.size())));
    QList<int> expected;
    for (int records : acknowledged) {
        // Kept are the first batch, any batch whose whole percent is above the last kept one's,
        // and the last batch. With a total of 1000, totals 6, 12, 18 and 24 give 0 %, 1 %, 1 % and
        // 2 %, so 6, 12 and 24 are kept.
        if (expected.isEmpty() || records * 100 / total > expected.last() * 100 / total || records == total)
            expected << records;
    }

    QList<int> got;
    int previousPercent = -1;
    for (const QJsonObject &e : events) {
        if (e.value("event") != "progress")
            continue;
        got << e.value("records").toInt();
        QCOMPARE(e.value("total").toInt(), total);
        // The integer part of percent, compared with records * 100 / total.
        const int whole = int(e.value("percent").toDouble());
        QCOMPARE(whole, got.last() * 100 / total);
        // Each event has a higher whole percent than the one before.
        QVERIFY2(whole > previousPercent, qPrintable(QJsonDocument(e).toJson()));
        previousPercent = whole;
    }
    // The events are exactly the ones the board's acknowledgements give.
    QCOMPARE(got, expected);
    // The last event is at 100 %.
    QCOMPARE(previousPercent, 100);
    QCOMPARE(EventShape(events), QString("connected,erased,progress*,verifying,verified"));
}

// The main thread is not woken for each answer: only for each whole percent, a change of
// phase, the end, and its 10 Hz redraw. Counted from the kernel's tally of the main
// thread's sleeps, read while the run goes on: each answer comes 1 ms after its request,
// so that a thread woken for each would sleep again in between.
void tst_Cli::mainThreadWakes()
{
    QString path;
    QString error;
    // 256 KiB, made here, gives well over 1000 batches.
    QVERIFY2(MakeFirmware(dir_->path(), "large.hex", FirmwareBytes(256 * 1024, 8), FLASH_AT, HexProducer::Objcopy,
                          &path, &error),
             qPrintable(error));
    SimProcess sim({"--ip", TestAddress(97), "--erase-ms", "0", "--delay-ms", "1"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    QProcess cli;
    // --json, so the counts are not mixed up with terminal redraws.
    cli.start(CliProgram(), {"--ip", TestAddress(97), "--json", path});
    QVERIFY2(cli.waitForStarted(10000), qPrintable(cli.errorString()));
    // The main thread's task id is the process id, so this file is the main thread's status.
    const QString status = QString("/proc/%1/task/%1/status").arg(cli.processId());
    qint64 sleeps = -1;
    QElapsedTimer clock;
    clock.start();
    // Read every 10 ms while the program runs; the last value read before it exits stands.
    while (cli.state() == QProcess::Running && clock.elapsed() < 60000) {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch m =
                QRegularExpression(R"(voluntary_ctxt_switches:\s+(\d+))").match(QString::fromLatin1(file.readAll()));
            if (m.hasMatch())
                sleeps = m.captured(1).toLongLong();
        }
        // qWait keeps the event loop going, so QProcess notices the exit.
        QTest::qWait(10);
    }
    QVERIFY(cli.state() == QProcess::NotRunning || cli.waitForFinished(30000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // The number of batches the board heard.
    const int batches = Commands(Requests(sim)).count("PROGRAM_FLASH");
    QVERIFY2(batches > 1000, qPrintable(QString::number(batches)));
    // About 101 progress events, a few phases, and a tick every 100 ms of a run of a few
    // seconds; woken for each answer it would be more than the batches.
    const QString tally = QString("%1 sleeps of the main thread for %2 batches").arg(sleeps).arg(batches);
    qInfo("%s", qPrintable(tally));
    // Example: 1200 batches allow at most 599 sleeps. A thread woken for each answer would count
    // about 1200 or more.
    QVERIFY2(sleeps > 0 && sleeps < batches / 2, qPrintable(tally));
}

// Each verb's --help lists its own options and none of the others'; the top-level
// --help lists the verbs and no verb's options.
void tst_Cli::verbHelp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("usage"); // after the program's path
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Options only scan takes.
    const QStringList scanOnly{"--rate", "--tries", "--timeout"};
    // Options that pick boards.
    const QStringList boardPicks{"--ip", "--boards", "--jobs", "--connect-timeout"};
    // Options only flash, and in part station, takes.
    const QStringList flashOnly{"--verify",        "--no-verify",   "--jump",        "--program-tries",
                                "--program-delay", "--erase-tries", "--erase-delay", "--report",
                                "--junit",         "--attempts",    "--skip-current"};
    // The old spellings never appear in a verb's help.
    const QStringList oldSpellings{"--check", "--compare", "--scan"};
    // flash has the board picks and its own options, but nothing of scan's.
    QTest::newRow("flash") << QStringList{"flash", "--help"} << " flash [options] FILE.hex"
                           << QStringList{"--port", "--sha256", "--json", "--quiet", "--crc-slices"} + boardPicks
                                  + flashOnly
                           << scanOnly + oldSpellings;
    // check takes no board, so no port, slices or board picks.
    QTest::newRow("check") << QStringList{"check", "--help"} << " check [options] FILE.hex"
                           << QStringList{"--sha256", "--json", "--quiet"}
                           << QStringList{"--port", "--crc-slices"} + boardPicks + flashOnly + scanOnly + oldSpellings;
    QTest::newRow("compare") << QStringList{"compare", "--help"} << " compare [options] FILE.hex"
                             << QStringList{"--port", "--sha256", "--json", "--quiet", "--crc-slices"} + boardPicks
                             << flashOnly + scanOnly + oldSpellings;
    QTest::newRow("scan") << QStringList{"scan", "--help"} << " scan [options] RANGE"
                          << QStringList{"--port", "--json", "--quiet"} + scanOnly
                          << QStringList{"--sha256", "--crc-slices"} + boardPicks + flashOnly + oldSpellings;
    // station takes the board picks, but not --jobs.
    QTest::newRow("station") << QStringList{"station", "--help"} << " station [options] FILE.hex"
                             << QStringList{"--port",   "--sha256",    "--json",  "--quiet",     "--ip",
                                            "--boards", "--poll",      "--count", "--idle-exit", "--attempts",
                                            "--force",  "--no-verify", "--jump",  "--report",    "--junit",
                                            "--crc-slices"}
                             << QStringList{"--jobs"} + scanOnly + oldSpellings;
    // -h after an option still gives scan's help.
    QTest::newRow("scan, -h after an option")
        << QStringList{"scan", "--rate", "5", "-h"} << " scan [options] RANGE" << scanOnly << boardPicks;
    // Top-level help: flash's usage line, the verb list and the old spellings, with no option
    // lines.
    QTest::newRow("the verbs") << QStringList{"--help"} << " flash [options] FILE.hex"
                               << QStringList{"  flash FILE.hex ",
                                              "  check FILE.hex ",
                                              "  compare FILE.hex ",
                                              "  scan RANGE ",
                                              "  station FILE.hex ",
                                              "old spellings",
                                              "./check"}
                               << QStringList{"--port", "--sha256", "--json", "--quiet", "--poll", "--count"}
                                      + boardPicks + flashOnly + scanOnly;
}

// Runs each help, then the same verb's --version.
void tst_Cli::verbHelp()
{
    QFETCH(QStringList, args);
    QFETCH(QString, usage);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    CliResult run;
    QString error;
    QVERIFY2(RunCli(args, run, error), qPrintable(error));
    QCOMPARE(run.exitCode, 0);
    // Help goes to standard output only.
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const QStringList lines = Lines(run.out);
    QVERIFY(!lines.isEmpty());
    // The program as called, without its folder.
    QCOMPARE(lines.first(), "Usage: ostrelin-cli" + usage);
    // An option is listed where a line starts with it, its value name after it.
    const auto listed = [&](const QString &option) {
        // "  -q, --quiet  ..." lists --quiet, and "  --ip <ADDRESS>" lists --ip. A line "
        // --iptables" does not count for --ip, since a space, "<" or the line's end must follow
        // the option.
        const QRegularExpression line("^  (-\\w, )?" + QRegularExpression::escape(option) + "( <|  |$)");
        return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return line.match(l).hasMatch(); });
    };
    for (const QString &item : present) {
        // Items without "--" are plain text, to be found anywhere in the help.
        const bool found = item.startsWith("--") ? listed(item) : run.out.contains(item.toUtf8());
        QVERIFY2(found, qPrintable(item + " is not in\n" + run.out));
    }
    for (const QString &option : absent)
        QVERIFY2(!listed(option), qPrintable(option + " is listed in\n" + run.out));
    CliResult version;
    // A verb's --version is asked after the verb; top-level rows ask --version alone.
    const QStringList versionArgs =
        args.first().startsWith('-') ? QStringList{"--version"} : QStringList{args.first(), "--version"};
    QVERIFY2(RunCli(versionArgs, version, error), qPrintable(error));
    QCOMPARE(version.exitCode, 0);
    // OSTRELIN_VERSION is joined into the text at compile time.
    QCOMPARE(version.out, QByteArray("ostrelin-cli " OSTRELIN_VERSION "\n"));
}

// A verb and its old spelling, each against a board of its own that starts alike:
// the same exit status and the same lines on standard output and error.
void tst_Cli::oldSpellings_data()
{
    QTest::addColumn<QStringList>("verb"); // BOARD: the board's address, FILE: small.hex
    QTest::addColumn<QStringList>("old");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("exitCode");

    // The bare file is the old spelling of flash.
    QTest::newRow("flash FILE, FILE") << QStringList{"flash", "--ip", "BOARD", "FILE"}
                                      << QStringList{"--ip", "BOARD", "FILE"} << QStringList{} << 0;
    // A failure must look the same in both spellings.
    QTest::newRow("flash, a board without a CRC")
        << QStringList{"flash", "--ip", "BOARD", "--jump", "FILE"} << QStringList{"--jump", "--ip", "BOARD", "FILE"}
        << QStringList{"--no-crc"} << 5;
    QTest::newRow("flash, no board") << QStringList{"flash", "--connect-timeout", "0.4", "--ip", "BOARD", "FILE"}
                                     << QStringList{"--connect-timeout", "0.4", "--ip", "BOARD", "FILE"}
                                     << QStringList{"--silent"} << 3;
    QTest::newRow("check FILE, --check FILE")
        << QStringList{"check", "FILE"} << QStringList{"--check", "FILE"} << QStringList{} << 0;
    QTest::newRow("check, JSON") << QStringList{"check", "--json", "FILE"} << QStringList{"--json", "--check", "FILE"}
                                 << QStringList{} << 0;
    QTest::newRow("check -q, --check --quiet") << QStringList{"check", "-q", "FILE"}
                                               << QStringList{"--check", "--quiet", "FILE"} << QStringList{} << 0;
    QTest::newRow("check, refused file") << QStringList{"check", "bad.hex"} << QStringList{"--check", "bad.hex"}
                                         << QStringList{} << 2;
    // compare's exit 5 here: the board holds nothing, so it is not the file.
    QTest::newRow("compare, --compare") << QStringList{"compare", "--ip", "BOARD", "FILE"}
                                        << QStringList{"--compare", "--ip", "BOARD", "FILE"} << QStringList{} << 5;
    QTest::newRow("compare, JSON") << QStringList{"compare", "--json", "--ip", "BOARD", "FILE"}
                                   << QStringList{"--ip", "BOARD", "--compare", "--json", "FILE"} << QStringList{} << 5;
    QTest::newRow("scan RANGE, --scan RANGE") << QStringList{"scan", "--quiet", "BOARD-RANGE"}
                                              << QStringList{"--scan", "BOARD-RANGE", "--quiet"} << QStringList{} << 0;
    // Nothing answers on port 7000, so both spellings end with status 3.
    QTest::newRow("scan, another port") << QStringList{"scan", "BOARD-RANGE", "--port", "7000"}
                                        << QStringList{"--port", "7000", "--scan=BOARD-RANGE"} << QStringList{} << 3;
}

// Runs the verb and the old spelling against two boards set up alike, then compares their outputs
// line by line.
void tst_Cli::oldSpellings()
{
    QFETCH(QStringList, verb);
    QFETCH(QStringList, old);
    QFETCH(QStringList, simArgs);
    QFETCH(int, exitCode);

    QList<CliResult> runs;
    for (int i = 0; i < 2; ++i) {
        // Two boards on their own subnet, one for each spelling.
        const QString board = TestAddress(10 + i, 23);
        // The same simulator options, so both runs meet the same kind of board.
        SimProcess sim(QStringList{"--ip", board, "--erase-ms", "0", "--version", "1.10"} + simArgs);
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // Run 0 uses the verb, run 1 the old spelling.
        QStringList args = i == 0 ? verb : old;
        for (QString &a : args) {
            // BOARD-RANGE is replaced before BOARD, which would otherwise break it. The range runs
            // from the board's address to its own last part, a range of one.
            a.replace("BOARD-RANGE", board + "-" + board.section('.', 3) + "")
                .replace("BOARD", board)
                .replace("FILE", file("small.hex"));
            // The bare name bad.hex becomes the fixture's path.
            if (a == "bad.hex")
                a = file("bad.hex");
        }
        CliResult run;
        QString error;
        QVERIFY2(RunCli(args, run, error), qPrintable(error));
        // The failing run's arguments and standard error are shown.
        QVERIFY2(run.exitCode == exitCode,
                 qPrintable(args.join(' ') + ": exit " + QString::number(run.exitCode) + "\n" + run.err));
        // The board's address is the run's own: the rest must not differ.
        run.out.replace(board.toUtf8(), "BOARD");
        // Each run's own address is replaced with "BOARD" on both channels.
        run.err.replace(board.toUtf8(), "BOARD");
        // Times and rates are the run's own: "seconds" of the JSON events, "0.0 s", "2261.2 KiB/s".
        const QRegularExpression times(R"(("seconds":[0-9.]+|[0-9.]+ (s|ms|KiB/s|MiB/s)\b))");
        // Times and rates become "TIME" on both channels.
        run.out = QString::fromUtf8(run.out).replace(times, "TIME").toUtf8();
        run.err = QString::fromUtf8(run.err).replace(times, "TIME").toUtf8();
        runs << run;
    }
    // Standard output and error must match line by line.
    QCOMPARE(Lines(runs[0].out), Lines(runs[1].out));
    QCOMPARE(Lines(runs[0].err), Lines(runs[1].err));
    // At least one output has something, so two empty runs cannot pass.
    QVERIFY(!runs[0].out.isEmpty() || !runs[0].err.isEmpty());
}

// An option that is not the verb's is a usage error naming the verb, and nothing is
// sent, even to a board the command line names.
void tst_Cli::foreignOptions_data()
{
    QTest::addColumn<QStringList>("args"); // BOARD: the board's address, FILE: small.hex
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("help");

    // The hint names the verb's own help.
    QTest::newRow("check --ip") << QStringList{"check", "--ip", "BOARD", "FILE"}
                                << "check takes no --ip (an option of flash, compare and station)"
                                << "check";
    QTest::newRow("compare --jump") << QStringList{"compare", "--ip", "BOARD", "--jump", "FILE"}
                                    << "compare takes no --jump (an option of flash and station)"
                                    << "compare";
    QTest::newRow("compare --report") << QStringList{"compare", "--ip", "BOARD", "--report", "r.jsonl", "FILE"}
                                      << "compare takes no --report (an option of flash and station)"
                                      << "compare";
    QTest::newRow("check --attempts") << QStringList{"check", "--attempts", "3", "FILE"}
                                      << "check takes no --attempts (an option of flash and station)"
                                      << "check";
    QTest::newRow("compare --skip-current") << QStringList{"compare", "--ip", "BOARD", "--skip-current", "FILE"}
                                            << "compare takes no --skip-current (an option of flash)"
                                            << "compare";
    QTest::newRow("compare --attempts") << QStringList{"compare", "--ip", "BOARD", "--attempts", "2", "FILE"}
                                        << "compare takes no --attempts (an option of flash and station)"
                                        << "compare";
    QTest::newRow("scan --skip-current") << QStringList{"scan", "BOARD", "--skip-current"}
                                         << "scan takes no --skip-current (an option of flash)"
                                         << "scan";
    QTest::newRow("flash --rate") << QStringList{"flash", "--ip", "BOARD", "--rate", "5", "FILE"}
                                  << "flash takes no --rate (an option of scan)"
                                  << "flash";
    QTest::newRow("flash --poll") << QStringList{"flash", "--ip", "BOARD", "--poll", "100", "FILE"}
                                  << "flash takes no --poll (an option of station)"
                                  << "flash";
    // An old spelling inside a verb is pointed at the verb it stands for.
    QTest::newRow("flash --check") << QStringList{"flash", "--ip", "BOARD", "--check", "FILE"}
                                   << "flash takes no --check: it is the old spelling of 'check'"
                                   << "flash";
    QTest::newRow("scan --ip") << QStringList{"scan", "--ip", "BOARD", "BOARD"}
                               << "scan takes no --ip (an option of flash, compare and station)"
                               << "scan";
    QTest::newRow("scan --verify") << QStringList{"scan", "BOARD", "--verify"}
                                   << "scan takes no --verify (an option of flash and station)"
                                   << "scan";
    // A scan needs its RANGE.
    QTest::newRow("scan without a range") << QStringList{"scan", "--port", "6234"} << "scan: no RANGE given"
                                          << "scan";
    QTest::newRow("scan, two ranges") << QStringList{"scan", "BOARD", "BOARD"} << "scan takes one RANGE, not 2"
                                      << "scan";
    // An option flash does take, but with a bad value: the message is about the value.
    QTest::newRow("flash, an option it takes, refused")
        << QStringList{"flash", "--ip", "BOARD", "--port", "0", "FILE"} << "--port 0: not a port number"
        << "flash";
    // An option that takes one value, given twice with two different ones.
    QTest::newRow("--port twice") << QStringList{"flash", "--ip", "BOARD", "--port", "6234", "--port", "6235", "FILE"}
                                  << "--port given twice ('6234', '6235'): it takes one value"
                                  << "flash";
    // The old spelling's hint is the top-level one, so help is empty.
    QTest::newRow("--program-tries twice, old spelling")
        << QStringList{"--ip", "BOARD", "--program-tries=3", "--program-tries", "4", "FILE"}
        << "--program-tries given twice ('3', '4'): it takes one value" << "";
    QTest::newRow("--poll twice") << QStringList{"station", "--ip", "BOARD", "--poll", "100", "--poll", "200", "FILE"}
                                  << "--poll given twice ('100', '200'): it takes one value"
                                  << "station";
    QTest::newRow("--rate twice") << QStringList{"scan", "BOARD", "--rate", "5", "--rate", "6"}
                                  << "--rate given twice ('5', '6'): it takes one value"
                                  << "scan";
}

// The board is named on the command line, yet must hear nothing.
void tst_Cli::foreignOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(QString, help);

    // A board on its own subnet, named by rows that pass --ip.
    const QString board = TestAddress(12, 23);
    SimProcess sim({"--ip", board, "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // BOARD and FILE become the address and small.hex's path.
    for (QString &a : args)
        a.replace("BOARD", board).replace("FILE", file("small.hex"));
    CliResult run;
    QString error;
    QVERIFY2(RunCli(args, run, error), qPrintable(error));
    // Exit 1, nothing on standard output.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.isEmpty(), run.out.constData());
    const QStringList err = Lines(run.err);
    QCOMPARE(err.size(), 2);
    QVERIFY2(err[0].startsWith("ostrelin-cli: error: " + message), qPrintable(err[0]));
    // The hint names the verb, or the program alone for an old spelling.
    QCOMPARE(err[1], help.isEmpty() ? QString("Try 'ostrelin-cli --help'.") : QString("Try 'ostrelin-cli %1 --help'.").arg(help));

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // Not one request reached the board.
    QCOMPARE(Requests(sim).size(), 0);
}

// A fleet started with a verb hands its children a command line that means the same:
// flash upgrades both boards, then compare finds the file on both.
void tst_Cli::fleetWithVerb()
{
    // Two boards: flash upgrades both, then compare finds the file on both.
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList ips;
    for (int i = 0; i < 2; ++i) {
        // Each simulator's address is added to ips as an --ip pair.
        sims.push_back(std::make_unique<SimProcess>(QStringList{"--ip", TestAddress(13 + i, 23), "--erase-ms", "0"}));
        QVERIFY2(sims.back()->start(), qPrintable(sims.back()->errorString()));
        ips << "--ip" << TestAddress(13 + i, 23);
    }
    // flash first, so compare has the file to find.
    for (const QString &verb : {QString("flash"), QString("compare")}) {
        CliResult run;
        QString error;
        // Both --ip pairs in one command line make a fleet.
        QVERIFY2(RunCli(QStringList{verb, "--json"} + ips + QStringList{file("small.hex")}, run, error),
                 qPrintable(error));
        QVERIFY2(run.exitCode == 0, qPrintable(verb + ": exit " + QString::number(run.exitCode) + "\n" + run.err));
        const QList<QJsonObject> events = JsonLines(run.out, error);
        QVERIFY2(!events.isEmpty(), qPrintable(error));
        // Each board ends with "verified" under flash and "matches" under compare.
        const QString last = verb == "flash" ? "verified" : "matches";
        for (const QString &ip : {TestAddress(13, 23), TestAddress(14, 23)}) {
            // Each board's own events, picked by its "ADDRESS:PORT".
            const QString shape = EventShape(events, ip + ":6234");
            QVERIFY2(shape.endsWith("," + last), qPrintable(verb + " " + ip + ": " + shape));
        }
        // A fleet ends with a summary.
        QCOMPARE(events.last().value("event").toString(), QString("summary"));
    }
    for (const auto &sim : sims)
        QCOMPARE(sim->count("sent", "ERASE_FLASH"), 1);
}

// --attempts: a run that fails at the board runs again from READ_BOOT_INFO, each attempt
// a session of its own in the board's transcript, up to N runs in all. The last run's end
// is the board's, with the attempts made in its final event, its record and the error
// line; each failed attempt before it has its line and its "retrying" event.
void tst_Cli::attempts_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QStringList>("counts"); // the board's requests, as CountsMismatch reads them

    // Failures that come fast: 2 READ_BOOT_INFO tries, 2 PROGRAM_FLASH tries 50 ms apart.
    const QStringList fast{"--connect-timeout", "0.4", "--program-tries", "2", "--program-delay", "50"};
    // Two batches answered, then nothing until the next session's READ_BOOT_INFO.
    QTest::newRow("an outage mid-programming, over at the next READ_BOOT_INFO")
        << QStringList{"--outage-after", "4"} << QStringList{"--attempts", "3"} + fast << 0
        << "connected,erased,progress*,retrying,connected,erased,progress*,verifying,verified" << 2
        << QStringList{"READ_BOOT_INFO=2", "ERASE_FLASH=2", "PROGRAM_FLASH=+", "READ_CRC=5"};
    // READ_CRC=3: each attempt's whole range fails, so no slice is asked.
    QTest::newRow("every write lost: verification fails each time")
        << QStringList{"--lose-writes", "1"} << QStringList{"--attempts", "3"} + fast << 5
        << "connected,erased,progress*,verifying,retrying,connected,erased,progress*,verifying,retrying,"
           "connected,erased,progress*,verifying,failed"
        << 3 << QStringList{"READ_BOOT_INFO=3", "ERASE_FLASH=3", "PROGRAM_FLASH=+", "READ_CRC=3"};
    // READ_BOOT_INFO=4: two attempts of two tries each.
    QTest::newRow("no board") << QStringList{"--silent"} << QStringList{"--attempts", "2"} + fast << 3
                              << "retrying,failed" << 2 << QStringList{"READ_BOOT_INFO=4"};
    // The status is the last attempt's.
    QTest::newRow("the erase unanswered, then no board")
        << QStringList{"--silent-after", "1"}
        << QStringList{"--attempts", "2", "--erase-tries", "1", "--erase-delay", "100"} + fast << 3
        << "connected,retrying,failed" << 2 << QStringList{"READ_BOOT_INFO=3", "ERASE_FLASH=1"};
    // Without --attempts there is one attempt.
    QTest::newRow("one attempt by default")
        << QStringList{"--lose-writes", "1"} << fast << 5 << "connected,erased,progress*,verifying,failed" << 1
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=1"};
    // A first success makes no retry.
    QTest::newRow("verified at the first attempt")
        << QStringList{} << QStringList{"--attempts", "3"} + fast << 0
        << "connected,erased,progress*,verifying,verified" << 1
        << QStringList{"READ_BOOT_INFO=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+", "READ_CRC=5"};
}

// Runs flash with --attempts and --report, then checks the events, the retry lines, the one record
// and the board's requests.
void tst_Cli::attempts()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, status);
    QFETCH(QString, shape);
    QFETCH(int, attempts);
    QFETCH(QStringList, counts);

    // An address of its own on subnet 26.
    const QString ip = TestAddress(1, 26);
    SimProcess sim(QStringList{"--ip", ip, "--erase-ms", "0"} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // A fresh folder for the record, removed afterwards.
    QTemporaryDir records;
    const QString report = records.filePath("report.jsonl");
    CliResult run;
    QString error;
    QVERIFY2(RunCli(QStringList{"flash", "--ip", ip, "--json", "--report", report} + cliArgs
                        + QStringList{file("small.hex")},
                    run, error),
             qPrintable(error));
    // The status is the last attempt's.
    QVERIFY2(run.exitCode == status, run.err.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error + run.out));
    QCOMPARE(EventShape(events), shape);
    const QJsonObject final = events.last();
    // The final event counts the attempts made.
    QCOMPARE(final.value("attempts").toInt(), attempts);
    QCOMPARE(final.value("status").toInt(-1), status);

    // Each failed attempt but the last: its event and its line, in order, with its reason.
    const int of = cliArgs.contains("--attempts") ? cliArgs[cliArgs.indexOf("--attempts") + 1].toInt() : 1;
    // The lines each retrying event must have on standard error, built from that event.
    QStringList retries;
    for (const QJsonObject &e : events) {
        if (e.value("event") != "retrying")
            continue;
        // Attempts are numbered from 1, in order.
        QCOMPARE(e.value("attempt").toInt(), retries.size() + 1);
        QCOMPARE(e.value("of").toInt(), of);
        QVERIFY(!e.value("reason").toString().isEmpty());
        // The retry line, word for word, with the event's reason.
        retries << QString("ostrelin-cli: attempt %1 of %2 failed: %3; trying again")
                       .arg(e.value("attempt").toInt())
                       .arg(of)
                       .arg(e.value("reason").toString());
    }
    // One retry for each attempt but the last.
    QCOMPARE(retries.size(), attempts - 1);
    // The lines appear in the same order.
    QCOMPARE(Lines(run.err).filter(QRegularExpression("^ostrelin-cli: attempt ")), retries);
    const QStringList errors = Lines(run.err).filter(QRegularExpression("^ostrelin-cli: error: "));
    if (status == 0) {
        QVERIFY2(errors.isEmpty(), run.err.constData());
    } else {
        // The prefix appears only after more than one attempt.
        const QString after = attempts > 1 ? QString("after %1 attempts: ").arg(attempts) : QString();
        QCOMPARE(errors, QStringList{"ostrelin-cli: error: " + after + final.value("reason").toString()});
    }

    // One record for the whole run, however many attempts.
    const QList<QJsonObject> lines = ReportLines(report);
    QCOMPARE(lines.size(), 1);
    // A success records its final event's name; a failure records "failed".
    QCOMPARE(lines.first().value("result").toString(), status == 0 ? final.value("event").toString() : "failed");
    QCOMPARE(lines.first().value("attempts").toInt(), attempts);
    QCOMPARE(lines.first().value("status").toInt(-1), status);

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // The outage row's READ_CRC=5 is only the second attempt's verification (whole range and 4
    // slices); the first attempt never got that far.
    QCOMPARE(CountsMismatch(Requests(sim), counts), QString());
    if (status != 0)
        return;
    QVERIFY(sim.stop());
    HexImage dump;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    // After a success the board holds small.hex exactly.
    QVERIFY(dump.bytes == small_.bytes);
}

// What another run cannot change is never run again: the command line, the file, the
// records. With --attempts 3 the board hears nothing, and the one error is the usual one.
void tst_Cli::notRetried_data()
{
    QTest::addColumn<QStringList>("args"); // FILE: small.hex, MISSING: a report in no directory
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // in the error line

    const QString other = QCryptographicHash::hash("another file", QCryptographicHash::Sha256).toHex();
    // A usage error is not retried.
    QTest::newRow("a usage error") << QStringList{"--attempts", "3", "--port", "0", "FILE"} << 1
                                   << "--port 0: not a port number";
    QTest::newRow("no attempt") << QStringList{"--attempts", "0", "FILE"} << 1
                                << "--attempts 0: not a number of attempts (1..10)";
    QTest::newRow("more attempts than ten")
        << QStringList{"--attempts", "11", "FILE"} << 1 << "--attempts 11: not a number of attempts (1..10)";
    QTest::newRow("attempts with a sign")
        << QStringList{"--attempts", "+2", "FILE"} << 1 << "--attempts +2: not a number of attempts (1..10)";
    // A refused file is not retried.
    QTest::newRow("a refused file") << QStringList{"--attempts", "3", "bad.hex"} << 2 << "bad.hex:3: checksum is";
    QTest::newRow("another SHA-256") << QStringList{"--attempts", "3", "--sha256", other, "FILE"} << 2
                                     << "not " + other + " as --sha256 requires";
    // A report in a folder that does not exist: status 7, with a message naming report.jsonl.
    QTest::newRow("a record that cannot be written")
        << QStringList{"--attempts", "3", "--report", "MISSING", "FILE"} << 7 << "report.jsonl";
}

// Each row fails before the board and must show no sign of a retry.
void tst_Cli::notRetried()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);

    const QString ip = TestAddress(2, 26);
    SimProcess sim({"--ip", ip, "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // FILE, bad.hex and MISSING become paths.
    for (QString &a : args)
        a = a == "FILE"      ? file("small.hex")
            : a == "bad.hex" ? file("bad.hex")
            : a == "MISSING" ? file("no-such-directory/report.jsonl")
                             : a;
    CliResult run;
    QString error;
    // flash with --json, so the failure is also an event.
    QVERIFY2(RunCli(QStringList{"flash", "--ip", ip, "--json"} + args, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == status, run.err.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    // One failed event.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("event").toString(), QString("failed"));
    // No attempts field, since no attempt was made.
    QVERIFY2(!events.first().contains("attempts"), run.out.constData());
    const QStringList errors = Lines(run.err).filter(QRegularExpression("^ostrelin-cli: error: "));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(message), qPrintable(errors.first()));
    // No attempt line and no "after N attempts" prefix.
    QVERIFY2(Lines(run.err).filter(QRegularExpression("attempt \\d+ of \\d+ failed|after \\d+ attempts")).isEmpty(),
             run.err.constData());

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // Not one request reached the board.
    QCOMPARE(Requests(sim).size(), 0);
}

// A stop is the operator's: the run ends as interrupted at once, with no attempt after it.
void tst_Cli::stopNotRetried()
{
    const QString ip = TestAddress(3, 26);
    // A silent board keeps the run in READ_BOOT_INFO's tries.
    SimProcess sim({"--ip", ip, "--silent"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QProcess cli;
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    // 30 s of connect keeps the first attempt going until the signal.
    cli.start(CliProgram(),
              {"flash", "--ip", ip, "--json", "--attempts", "3", "--connect-timeout", "30", file("small.hex")});
    QVERIFY2(cli.waitForStarted(10000), qPrintable(cli.errorString()));
    auto kill = qScopeGuard([&cli] {
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(5000);
        }
    });
    // Two tries show that the first attempt is under way.
    QTRY_VERIFY_WITH_TIMEOUT(Commands(sim.transcript()).count("READ_BOOT_INFO") >= 2, 30000);
    QCOMPARE(::kill(pid_t(cli.processId()), SIGINT), 0);
    QVERIFY2(cli.waitForFinished(20000), "ostrelin-cli did not end after the signal");
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // 130 is 128 + SIGINT's 2.
    QCOMPARE(cli.exitCode(), 130);
    QString error;
    const QList<QJsonObject> events = JsonLines(cli.readAllStandardOutput(), error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    // Only the interrupted event: the run never connected.
    QCOMPARE(EventShape(events), QString("interrupted"));
    const QByteArray err = cli.readAllStandardError();
    // No retry line.
    QVERIFY2(Lines(err).filter(QRegularExpression("attempt \\d+ of \\d+ failed|after \\d+ attempts")).isEmpty(),
             err.constData());
    // One interrupted line.
    QCOMPARE(Lines(err).filter(QRegularExpression("^ostrelin-cli: error: interrupted by SIGINT")).size(), 1);
}

// A stop that comes after an attempt has ended and before the next begins (the preload
// raises SIGINT as the first attempt closes its socket): interrupted, and no further
// attempt is announced or sent.
void tst_Cli::stopBetweenAttempts()
{
    // ThreadSanitizer's runtime takes close() before any preload could.
    if (qEnvironmentVariableIsSet("TSAN_OPTIONS"))
        QSKIP("a preload cannot come before ThreadSanitizer's runtime");
    // A silent board, so the first attempt ends by running out of tries.
    const QString ip = TestAddress(6, 26);
    SimProcess sim({"--ip", ip, "--silent"});
    // The board must listen, or the count below would be 0.
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // A sanitizer's runtime would refuse to come after the preload.
    const QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS");
    // The preload's path comes from OSTRELIN_STOP_AT_CLOSE at compile time.
    CliOptions how;
    // Sanitizer options already set are kept, with ':' separating them from the extra flag.
    how.environment = QStringList{"LD_PRELOAD=" OSTRELIN_STOP_AT_CLOSE,
                                  "ASAN_OPTIONS=" + sanitizer + (sanitizer.isEmpty() ? "" : ":")
                                      + "verify_asan_link_order=0"};
    CliResult run;
    QString error;
    // 0.4 s of connect, for two tries.
    QVERIFY2(RunCli({"flash", "--ip", ip, "--json", "--attempts", "3", "--connect-timeout", "0.4", file("small.hex")},
                    run, error, how),
             qPrintable(error));
    // Status 130, the SIGINT the preload raised.
    QCOMPARE(run.exitCode, 130);
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    // Only the interrupted event.
    QCOMPARE(EventShape(events), QString("interrupted"));
    // No retry was announced.
    QVERIFY2(Lines(run.err).filter(QRegularExpression("attempt \\d+ of \\d+ failed")).isEmpty(), run.err.constData());
    QVERIFY2(Fence(sim, error), qPrintable(error));
    // Only the first attempt's tries (0.4 s, 200 ms apart) reached the board.
    QCOMPARE(Commands(sim.transcript()).count("READ_BOOT_INFO"), 2);
}

// A board's time runs from its first READ_BOOT_INFO over every attempt: at least from the
// first request the board heard to the last.
void tst_Cli::secondsCoverEveryAttempt()
{
    // An address of its own on subnet 26.
    const QString ip = TestAddress(5, 26);
    SimProcess sim({"--ip", ip, "--silent"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QTemporaryDir records;
    const QString report = records.filePath("report.jsonl");
    CliResult run;
    QString error;
    // Three attempts of 0.4 s each against a silent board.
    QVERIFY2(RunCli({"flash", "--ip", ip, "--report", report, "--attempts", "3", "--connect-timeout", "0.4",
                     file("small.hex")},
                    run, error),
             qPrintable(error));
    // Status 3: no board.
    QCOMPARE(run.exitCode, 3);
    const QList<QJsonObject> lines = ReportLines(report);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("attempts").toInt(), 3);
    QVERIFY2(Fence(sim, error), qPrintable(error));
    const QList<TranscriptEntry> heard = Requests(sim);
    // 6 = 3 attempts × 2 tries.
    QCOMPARE(heard.size(), 6);
    // From the first request heard to the last, in seconds.
    const double span = (heard.last().timeMs - heard.first().timeMs) / 1000.0;
    const double seconds = lines.first().value("seconds").toDouble();
    // The record's seconds cover at least that span.
    QVERIFY2(seconds >= span, qPrintable(QString("%1 s, the board heard requests over %2 s").arg(seconds).arg(span)));
}

// --skip-current --attempts 2: the first attempt erases and programs the board but its
// verifying READ_CRC goes unanswered; the second finds the file on the board, which the
// run itself put there: it ends verified, not unchanged.
void tst_Cli::skipCurrentVerificationLost()
{
    // An address of its own on subnet 26.
    const QString ip = TestAddress(7, 26);
    CliResult run;
    QString error;
    // The requests a board hears before the verifying READ_CRC, from one that answers all.
    int before = 0;
    {
        // A scout board, gone at the end of the block, so the real board can bind the same
        // address.
        SimProcess scout({"--ip", ip, "--erase-ms", "0"});
        QVERIFY2(scout.start(), qPrintable(scout.errorString()));
        QVERIFY2(RunCli({"flash", "--ip", ip, "--skip-current", "--quiet", file("small.hex")}, run, error),
                 qPrintable(error));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(Fence(scout, error), qPrintable(error));
        // lastIndexOf gives the 0-based position of the last READ_CRC, which is also how many
        // requests came before it.
        before = int(Commands(Requests(scout)).lastIndexOf("READ_CRC"));
        // More than the connect, compare and erase alone.
        QVERIFY(before > 3);
    }
    // --outage-after that count: the board answers that many requests and then nothing until the
    // next session's READ_BOOT_INFO, so that READ_CRC goes unanswered.
    SimProcess sim({"--ip", ip, "--erase-ms", "0", "--outage-after", QString::number(before)});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // Two attempts; 0.4 s connects keep the failed one short.
    QVERIFY2(RunCli({"flash", "--ip", ip, "--json", "--skip-current", "--attempts", "2", "--connect-timeout", "0.4",
                     file("small.hex")},
                    run, error),
             qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error + run.out));
    // The run ends verified, not unchanged.
    QCOMPARE(events.last().value("event").toString(), QString("verified"));
    // It took two attempts.
    QCOMPARE(events.last().value("attempts").toInt(), 2);
    QVERIFY2(Fence(sim, error), qPrintable(error));
    const QStringList commands = Commands(Requests(sim));
    // One erase only: the second attempt compared and found the file.
    QCOMPARE(commands.count("ERASE_FLASH"), 1);
    // One READ_BOOT_INFO per attempt.
    QCOMPARE(commands.count("READ_BOOT_INFO"), 2);
    // The last request is the verification.
    QCOMPARE(commands.last(), QString("READ_CRC"));
}

// The final event counts the records the board acknowledged, also those of the last
// batches before the run failed, which had no progress event of their own and came too
// shortly before the end for a progress tick.
void tst_Cli::recordsAsAcknowledged()
{
    const QString ip = TestAddress(6, 26);
    const int batches = 10; // answered; the next one is not
    // 2 + batches: READ_BOOT_INFO and ERASE_FLASH, then 10 batches answered.
    SimProcess sim({"--ip", ip, "--erase-ms", "0", "--silent-after", QString::number(2 + batches)});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    CliResult run;
    QString error;
    // One program try: the first unanswered batch ends the run at once. odd.hex holds far more
    // than 10 batches.
    QVERIFY2(RunCli({"flash", "--ip", ip, "--json", "--program-tries", "1", "--program-delay", "10", file("odd.hex")},
                    run, error),
             qPrintable(error));
    // Status 4: programming unanswered.
    QCOMPARE(run.exitCode, 4);
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error + run.out));
    QVERIFY2(Fence(sim, error), qPrintable(error));
    int acknowledged = 0;
    int answered = 0;
    // The records of the batches the board answered, summed.
    for (const TranscriptEntry &e : Requests(sim)) {
        if (e.command == "PROGRAM_FLASH" && e.answer == "sent") {
            acknowledged += e.records;
            ++answered;
        }
    }
    // The board answered exactly 10 batches.
    QCOMPARE(answered, batches);
    const QString reason = events.last().value("reason").toString();
    // The reason's "after N of" count is the board's sum.
    QVERIFY2(reason.contains(QString(" after %1 of ").arg(acknowledged)), qPrintable(reason));
}

// --skip-current compares first: a board that holds the file is neither erased nor
// programmed (unchanged, exit 0; started with --jump), any other is upgraded in the same
// session, its READ_BOOT_INFO asked once.
void tst_Cli::skipCurrent_data()
{
    QTest::addColumn<QString>("holds"); // what the board holds before: "small", "medium" or "nothing"
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("result"); // the final event, the record's result
    QTest::addColumn<QStringList>("counts");

    // The whole range, then its 4 slices.
    const QStringList compared{"READ_BOOT_INFO=1", "READ_CRC=5"};
    // A board holding small.hex, in JSON.
    QTest::newRow("the file: unchanged") << "small" << QStringList{} << QStringList{} << true << "unchanged"
                                         << compared;
    QTest::newRow("the file: unchanged, in words")
        << "small" << QStringList{} << QStringList{} << false << "unchanged" << compared;
    // As a station runs it: the snapshot on standard input, its digest, a board started.
    QTest::newRow("the file, --jump, from standard input")
        << "small" << QStringList{} << QStringList{"--jump", "--attempts", "2", "--sha256", "DIGEST", "-"} << true
        << "unchanged" << compared + QStringList{"JMP_TO_APP=1"};
    // Even with --no-verify, the board holding the file is left unchanged.
    QTest::newRow("the file, --no-verify")
        << "small" << QStringList{} << QStringList{"--no-verify"} << true << "unchanged" << compared;
    // READ_CRC=6: the whole range once, which differs, then the verification's 5.
    QTest::newRow("another image: verified")
        << "medium" << QStringList{} << QStringList{} << true << "verified"
        << QStringList{"READ_BOOT_INFO=1", "READ_CRC=6", "ERASE_FLASH=1", "PROGRAM_FLASH=+"};
    QTest::newRow("another image, in words")
        << "medium" << QStringList{} << QStringList{} << false << "verified"
        << QStringList{"READ_BOOT_INFO=1", "READ_CRC=6", "ERASE_FLASH=1", "PROGRAM_FLASH=+"};
    // READ_CRC=1: the compare's whole range only.
    QTest::newRow("nothing, --no-verify: upgraded")
        << "nothing" << QStringList{} << QStringList{"--no-verify"} << true << "upgraded"
        << QStringList{"READ_BOOT_INFO=1", "READ_CRC=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+"};
    // A board that gives no CRC is upgraded without a compare result.
    QTest::newRow("no CRC from the board, --no-verify")
        << "nothing" << QStringList{"--no-crc"} << QStringList{"--no-verify"} << true << "upgraded"
        << QStringList{"READ_BOOT_INFO=1", "READ_CRC=1", "ERASE_FLASH=1", "PROGRAM_FLASH=+"};
}

// Runs flash --skip-current on a board prepared with the row's file, then checks the outcome, the
// record and this session's requests only.
void tst_Cli::skipCurrent()
{
    QFETCH(QString, holds);
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(bool, json);
    QFETCH(QString, result);
    QFETCH(QStringList, counts);

    const QString ip = TestAddress(4, 26);
    SimProcess sim(QStringList{"--ip", ip, "--erase-ms", "0"} + simArgs);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    CliResult run;
    QString error;
    // First puts the row's file on the board with a plain flash.
    if (holds != "nothing") {
        QVERIFY2(RunCli({"flash", "--ip", ip, "--quiet", file(holds + ".hex")}, run, error), qPrintable(error));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(Fence(sim, error), qPrintable(error));
    }
    // The requests up to here belong to the preparing run.
    const int before = sim.transcript().size();

    // small.hex's bytes, for standard input and the digest.
    const QByteArray content = [&] {
        QFile hex(file("small.hex"));
        return hex.open(QIODevice::ReadOnly) ? hex.readAll() : QByteArray();
    }();
    CliOptions withInput;
    // "-" means standard input; otherwise the path goes last.
    if (cliArgs.contains("-"))
        withInput.input = content;
    else
        cliArgs << file("small.hex");
    // DIGEST becomes small.hex's digest.
    for (QString &a : cliArgs)
        a = a == "DIGEST" ? QString(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) : a;
    QTemporaryDir records;
    const QString report = records.filePath("report.jsonl");
    // --report always; --json only in JSON rows.
    const QStringList args = QStringList{"flash", "--ip", ip, "--skip-current", "--report", report}
                             + (json ? QStringList{"--json"} : QStringList{}) + cliArgs;
    QVERIFY2(RunCli(args, run, error, withInput), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // No error line, even on success.
    QVERIFY2(Lines(run.err).filter(QRegularExpression("^ostrelin-cli: error: ")).isEmpty(), run.err.constData());

    const bool unchanged = result == "unchanged";
    const bool jump = cliArgs.contains("--jump");
    // The text quoting small.hex's CRC, start and length.
    const QString range = QString("CRC %1, start %2, length %3")
                              .arg(Hex(smallFigures_.crc, 4), Hex(smallFigures_.start, 8))
                              .arg(smallFigures_.length);
    if (json) {
        const QList<QJsonObject> events = JsonLines(run.out, error);
        QVERIFY2(!events.isEmpty(), qPrintable(error + run.out));
        // The final event's shape for each result.
        const QString shape = unchanged              ? "connected,unchanged"
                              : result == "verified" ? "connected,compared,erased,progress*,verifying,verified"
                                                     : "connected,compared,erased,progress*,upgraded";
        QCOMPARE(EventShape(events), shape);
        const QJsonObject final = events.last();
        // One attempt in every row.
        QCOMPARE(final.value("attempts").toInt(), 1);
        if (unchanged) {
            QCOMPARE(final.value("crc").toInt(), int(smallFigures_.crc));
            QCOMPARE(quint32(final.value("start").toDouble()), smallFigures_.start);
            QCOMPARE(quint32(final.value("length").toDouble()), smallFigures_.length);
            QCOMPARE(final.value("jumped").toBool(!jump), jump);
        } else {
            // events[1] is the compared event, right after connected.
            const QJsonObject compared = events[1];
            QCOMPARE(compared.value("fileCrc").toInt(), int(smallFigures_.crc));
            // The board's CRC where it gave one: the other image's, or an erased board's.
            QCOMPARE(compared.contains("crc"), !simArgs.contains("--no-crc"));
            // A board that gave a CRC did not give the file's.
            if (compared.contains("crc"))
                QVERIFY(compared.value("crc").toInt() != int(smallFigures_.crc));
        }
    } else {
        const QStringList out = Lines(run.out);
        // The unchanged line names the file and the range.
        QCOMPARE(out.contains("FIRMWARE UNCHANGED: the board already holds " + file("small.hex") + " (" + range + ")"),
                 unchanged);
        QCOMPARE(out.contains("FIRMWARE SUCCESSFULLY UPGRADED"), !unchanged);
        QCOMPARE(out.contains("Erasing flash..."), !unchanged);
        // The power-cycle line appears only without --jump.
        QCOMPARE(out.contains("Power Cycle the board"), !jump);
        if (!unchanged)
            QVERIFY2(!out.filter(QRegularExpression("^The board's CRC 0x[0-9A-F]{4} differs from the file's "
                                                    + QRegularExpression::escape(Hex(smallFigures_.crc, 4))
                                                    + " \\(start .*\\): upgrading$"))
                          .isEmpty(),
                     run.out.constData());
    }
    const QList<QJsonObject> lines = ReportLines(report);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("result").toString(), result);
    QCOMPARE(lines.first().value("attempts").toInt(), 1);
    QCOMPARE(lines.first().value("status").toInt(-1), 0);
    // boardCrc is recorded whenever the result is not "upgraded".
    QCOMPARE(lines.first().contains("boardCrc"), result != "upgraded");

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // Only this run's requests.
    QList<TranscriptEntry> session = Requests(sim).mid(before);
    QCOMPARE(CountsMismatch(session, counts), QString());
    if (jump)
        QCOMPARE(session.last().command, QString("JMP_TO_APP"));
    QVERIFY(sim.stop());
    HexImage dump;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    // Every row leaves small.hex on the board.
    QVERIFY(dump.bytes == small_.bytes);
}

// What a user of the field's tools types first: the version, no arguments, a slip.
void tst_Cli::habits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a line standard output must hold, or empty for none at all
    QTest::addColumn<QString>("err"); // a line standard error must hold, or empty for none at all

    const QString version = "ostrelin-cli " OSTRELIN_VERSION;
    // -V and --version print only the version, on standard output.
    QTest::newRow("-V") << QStringList{"-V"} << 0 << version << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
    QTest::newRow("a verb's -V") << QStringList{"scan", "-V"} << 0 << version << QString();
    // No arguments: status 1, with the verbs on standard error.
    QTest::newRow("nothing: the verbs") << QStringList{} << 1 << QString()
                                        << "  flash FILE.hex    Upgrade one board or many from a firmware file";
    QTest::newRow("a verb mistyped") << QStringList{"flsh", "FILE"} << 1 << QString()
                                     << "ostrelin-cli: error: 'flsh' is not a verb: did you mean 'flash'?";
    QTest::newRow("another mistyped") << QStringList{"chek", "FILE"} << 1 << QString()
                                      << "ostrelin-cli: error: 'chek' is not a verb: did you mean 'check'?";
    // A word near no verb is refused, listing the verbs.
    QTest::newRow("no verb near") << QStringList{"xyzzy"} << 1 << QString()
                                  << "ostrelin-cli: error: 'xyzzy' is not a verb or a file (the verbs: flash, "
                                     "check, compare, scan, station, records)";
    // The CLI does not offer Qt's --help-all.
    QTest::newRow("--help-all") << QStringList{"--help-all"} << 1 << QString()
                                << "ostrelin-cli: error: Unknown option 'help-all'.";
}

// Runs each habit and checks the status, and the one line on each channel or its silence.
void tst_Cli::habits()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // A bare FILE becomes small.hex's path.
    args.replaceInStrings(QRegularExpression("^FILE$"), file("small.hex"));
    CliResult run;
    QString error;
    QVERIFY2(RunCli(args, run, error), qPrintable(error));
    QCOMPARE(run.exitCode, exitCode);
    if (out.isEmpty())
        QVERIFY2(run.out.isEmpty(), run.out.constData());
    else
        QVERIFY2(Lines(run.out).contains(out), run.out.constData());
    if (err.isEmpty())
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    else
        QVERIFY2(Lines(run.err).contains(err), run.err.constData());
    // A bare call's usage names the program as called, without its folder.
    if (args.isEmpty())
        QCOMPARE(Lines(run.err).value(0), QString("Usage: ostrelin-cli flash [options] FILE.hex"));
}

// No program of the three shows Qt's stock help lines or offers --help-all, and the
// simulator starts no board for a help option.
void tst_Cli::stockHelpTexts_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");

    // The other two programs sit beside the CLI.
    const QString bin = QFileInfo(CliProgram()).path();
    QTest::newRow("ostrelin-cli") << CliProgram() << QStringList{"--help"};
    for (const char *verb : {"flash", "check", "compare", "scan", "station"})
        QTest::newRow(verb) << CliProgram() << QStringList{verb, "--help"};
    // The desktop program.
    QTest::newRow("ostrelin") << bin + "/ostrelin" << QStringList{"--help"};
    // The simulator.
    QTest::newRow("ostrelin-board-sim") << bin + "/ostrelin-board-sim" << QStringList{"--help"};
}

// Runs each program's help, then the simulator's --help-all with an address.
void tst_Cli::stockHelpTexts()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);

    CliOptions options;
    options.program = program;
    CliResult run;
    QString error;
    QVERIFY2(RunCli(args, run, error, options), qPrintable(error));
    QCOMPARE(run.exitCode, 0);
    // The usage line names the program without its folder.
    QVERIFY2(run.out.startsWith("Usage: " + QFileInfo(program).fileName().toUtf8() + " "), run.out.constData());
    for (const char *stock : {"Displays help on commandline options", "Displays version information",
                              "--help-all", "Qt-specific"})
        QVERIFY2(!run.out.contains(stock), qPrintable(QString("%1 in\n%2").arg(stock, run.out)));
    if (program.endsWith("ostrelin-board-sim")) {
        CliResult all;
        // --help-all with an address must not start a board: the simulator refuses it.
        QVERIFY2(RunCli({"--help-all", "--ip", TestAddress(1, 27)}, all, error, options), qPrintable(error));
        QCOMPARE(all.exitCode, 1);
        QVERIFY2(!all.out.contains("listening on"), all.out.constData());
    }
}

// -v: each command sent and each answer with its round-trip time on standard error, in
// that order; -vv also each datagram in hexadecimal; without it none of these.
void tst_Cli::verbose_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<bool>("commands");
    QTest::addColumn<bool>("datagrams");

    // Without a flag there is no trace.
    QTest::newRow("none") << QStringList{} << false << false;
    QTest::newRow("-v") << QStringList{"-v"} << true << false;
    QTest::newRow("--verbose") << QStringList{"--verbose"} << true << false;
    QTest::newRow("-vv") << QStringList{"-vv"} << true << true;
    // Two -v give the same as -vv.
    QTest::newRow("-v -v") << QStringList{"-v", "-v"} << true << true;
}

// Runs one upgrade with the row's flags and reads the trace lines on standard error.
void tst_Cli::verbose()
{
    QFETCH(QStringList, flags);
    QFETCH(bool, commands);
    QFETCH(bool, datagrams);

    // An address of its own on subnet 27.
    const QString board = TestAddress(2, 27);
    SimProcess sim({"--ip", board, "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    CliResult run;
    QString error;
    QVERIFY2(RunCli(QStringList{"flash", "--ip", board} + flags + QStringList{file("small.hex")}, run, error),
             qPrintable(error));
    QCOMPARE(run.exitCode, 0);
    const QStringList err = Lines(run.err);
    // Only the sent, answer and hex lines.
    const QStringList trace = err.filter(QRegularExpression("^ostrelin-cli: (sent |answer |[<>] )"));
    if (!commands) {
        QVERIFY2(trace.isEmpty(), run.err.constData());
        return;
    }
    // The order of a whole upgrade, each answer after its command.
    QStringList shape;
    // Each sent or answer line adds to the shape; anything else must be a hex line.
    for (const QString &line : trace) {
        const QRegularExpressionMatch sent = QRegularExpression("^ostrelin-cli: sent (\\w+)$").match(line);
        const QRegularExpressionMatch answer =
            QRegularExpression("^ostrelin-cli: answer to (\\w+) after [0-9]+\\.[0-9] ms$").match(line);
        if (sent.hasMatch())
            shape << "sent " + sent.captured(1);
        else if (answer.hasMatch())
            shape << "answer " + answer.captured(1);
        else
            QVERIFY2(QRegularExpression("^ostrelin-cli: [<>]( [0-9a-f]{2})+$").match(line).hasMatch(), qPrintable(line));
    }
    shape.removeDuplicates(); // PROGRAM_FLASH batches
    // The phases in order, each answer after its command.
    QCOMPARE(shape, QStringList({"sent READ_BOOT_INFO", "answer READ_BOOT_INFO", "sent ERASE_FLASH",
                                 "answer ERASE_FLASH", "sent PROGRAM_FLASH", "answer PROGRAM_FLASH", "sent READ_CRC",
                                 "answer READ_CRC"}));
    // Each datagram's hexadecimal line follows the line that names it, and it is the datagram.
    const int hexLines = trace.filter(QRegularExpression("^ostrelin-cli: [<>] ")).size();
    // Under -vv each named line has its hex line, so half the trace is hex.
    QCOMPARE(hexLines, datagrams ? trace.size() / 2 : 0);
    if (datagrams) {
        // The frame of READ_BOOT_INFO's one-byte payload, 0x01.
        const std::vector<unsigned char> frame = EncodeFrame({0x01});
        QString readBootInfo = "ostrelin-cli: >";
        for (unsigned char b : frame)
            readBootInfo += QString(" %1").arg(b, 2, 16, QChar('0'));
        // trace[0] names READ_BOOT_INFO, and trace[1] is its datagram.
        QCOMPARE(trace.value(1), readBootInfo);
    }
}

// An option that takes one value, given twice with the same value, means the same: the
// run goes on (two different values are refused, see foreignOptions).
void tst_Cli::givenTwice_data()
{
    QTest::addColumn<QStringList>("args"); // BOARD: the board's address, FILE: small.hex

    // The same value in the separate and "=" forms.
    QTest::newRow("--connect-timeout") << QStringList{"flash", "--ip", "BOARD", "--connect-timeout", "5",
                                                      "--connect-timeout=5", "FILE"};
    QTest::newRow("--port, old spelling") << QStringList{"--port", "6234", "--ip", "BOARD", "--port=6234", "FILE"};
}

// Runs once; the board must be upgraded once.
void tst_Cli::givenTwice()
{
    QFETCH(QStringList, args);

    const QString board = TestAddress(3, 27);
    SimProcess sim({"--ip", board, "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    for (QString &a : args)
        a.replace("BOARD", board).replace("FILE", file("small.hex"));
    CliResult run;
    QString error;
    QVERIFY2(RunCli(args, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Exactly one erase: a single upgrade.
    QCOMPARE(sim.count("sent", "ERASE_FLASH"), 1);
}

// Defaults from the config files: the system's, the user's over it, a verb's section over
// the top-level lines, the command line over both; a fault names the file and line. -v
// says where each value came from. SYSTEM and USER are the two files, DIR a folder of the
// test's, FILE small.hex, DIGEST its SHA-256, NOBOARD an address where none answers.
void tst_Cli::configFiles_data()
{
    QTest::addColumn<QString>("system"); // the system file's text; empty: no such file
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("errLines"); // lines standard error must hold
    QTest::addColumn<QString>("created");      // a file under DIR the run must have made, or empty

    // check -v reports where each value came from.
    const QStringList check{"check", "-v", "FILE"};
    // json on the file's first line at top level; quiet on its third, in [check].
    QTest::newRow("top-level and section") << QString() << "json = true\n[check]\nquiet = true\n" << check << 0
                                           << QStringList{"ostrelin-cli: --json (from USER:1)",
                                                          "ostrelin-cli: --quiet (from USER:3)"}
                                           << QString();
    // The key on the fourth line, after comments and a blank line.
    QTest::newRow("comments, blank lines, spaces")
        << QString() << "# the line's digest\n; also a comment\n\n   sha256   =   DIGEST   \n" << check << 0
        << QStringList{"ostrelin-cli: --sha256 DIGEST (from USER:4)"} << QString();
    // The user's sha256 on its second line wins; json from the system file's third line stays.
    QTest::newRow("the user's over the system's")
        << "[check]\nsha256 = " + QString(64, '0') + "\njson = true\n"
        << "[check]\nsha256 = DIGEST\n" << check << 0
        << QStringList{"ostrelin-cli: --sha256 DIGEST (from USER:2)", "ostrelin-cli: --json (from SYSTEM:3)"}
        << QString();
    // The command line wins, and only its value is reported.
    QTest::newRow("the command line over both, not twice")
        << "sha256 = " + QString(64, '0') + "\n" << "[check]\nsha256 = " + QString(64, '1') + "\n"
        << QStringList{"check", "-v", "--sha256", "DIGEST", "FILE"} << 0
        << QStringList{"ostrelin-cli: --sha256 DIGEST (from the command line)"} << QString();
    // json true at top level and false in [check]: check prints its plain lines, e.g. "file:
    // FILE".
    QTest::newRow("a flag set false in the section") << QString() << "json = true\n[check]\njson = false\n" << check
                                                     << 0 << QStringList{"file: FILE"} << QString();
    // An address where no board answers, with a short connect.
    const QStringList noBoard{"flash", "--ip", "NOBOARD", "--connect-timeout", "0.2", "FILE"};
    // The quoted spaces belong to the name of the report that gets made.
    QTest::newRow("quotes keep the spaces") << QString() << "report = \"DIR/ a report.jsonl \"\n" << noBoard << 3
                                            << QStringList{} << " a report.jsonl ";
    QTest::newRow("a value with = and ,") << QString() << "[flash]\nreport=DIR/line=3,a.jsonl\n" << noBoard << 3
                                          << QStringList{} << "line=3,a.jsonl";
    // Other verbs' keys and sections pass under check.
    QTest::newRow("a section and a top-level key of other verbs")
        << QString() << "jobs = 4\n[scan]\nrate = 5\n[station]\nreport = DIR/station.jsonl\n" << check << 0
        << QStringList{} << QString();
    // --config reads only its own file, so the bad "speed" lines elsewhere are never read.
    QTest::newRow("--config instead of both") << "speed = 9\n" << "speed = 9\n"
                                              << QStringList{"check", "-v", "--config", "DIR/own.conf", "FILE"} << 0
                                              << QStringList{"ostrelin-cli: --json (from DIR/own.conf:1)"} << QString();
    // --no-config reads neither file.
    QTest::newRow("--no-config") << "speed = 9\n" << "speed = 9\n" << QStringList{"check", "--no-config", "FILE"} << 0
                                 << QStringList{} << QString();
    // The key is on the second line, after an empty first line.
    QTest::newRow("an unknown key") << QString() << "\nspeed = 9\n" << check << 1
                                    << QStringList{"ostrelin-cli: error: USER:2: unknown key 'speed'"} << QString();
    QTest::newRow("a key for the command line only") << QString() << "[check]\nhelp = true\n" << check << 1
                                                     << QStringList{"ostrelin-cli: error: USER:2: unknown key 'help'"}
                                                     << QString();
    // The system file's [compare] sets port 0 on its second line.
    QTest::newRow("a bad value") << "[compare]\nport = 0\n" << QString()
                                 << QStringList{"compare", "--ip", "NOBOARD", "FILE"} << 1
                                 << QStringList{"ostrelin-cli: error: SYSTEM:2: --port 0: not a port number (1..65535)"}
                                 << QString();
    QTest::newRow("a flag's bad value") << QString() << "json = yes please\n" << check << 1
                                        << QStringList{"ostrelin-cli: error: USER:1: json = yes please: not true or "
                                                       "false"}
                                        << QString();
    QTest::newRow("the verb's section, a key it does not take")
        << QString() << "[check]\nip = 127.0.0.1\n" << check << 1
        << QStringList{"ostrelin-cli: error: USER:2: check takes no --ip"} << QString();
    QTest::newRow("a section that is no verb") << QString() << "[flsh]\nport = 7000\n" << check << 1
                                               << QStringList{"ostrelin-cli: error: USER:2: [flsh]: no such verb "
                                                              "(flash, check, compare, scan, station, records)"}
                                               << QString();
    // Two values on the second and third lines; the error names the third.
    QTest::newRow("one key twice, two values") << QString() << "[check]\nsha256 = DIGEST\nsha256 = " + QString(64, '0')
                                                  + "\n"
                                               << check << 1
                                               << QStringList{"ostrelin-cli: error: USER:3: --sha256 given twice"}
                                               << QString();
    // A --config file that is missing is an error.
    QTest::newRow("--config, a missing file")
        << QString() << QString() << QStringList{"check", "--config", "DIR/absent.conf", "FILE"} << 1
        << QStringList{"ostrelin-cli: error: --config DIR/absent.conf: cannot read: No such file or directory"}
        << QString();
}

// Writes the row's system and user files, points the CLI at them, and runs the row's command line.
void tst_Cli::configFiles()
{
    QFETCH(QString, system);
    QFETCH(QString, user);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, errLines);
    QFETCH(QString, created);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The system file's path, given to the CLI through the environment.
    const QString systemFile = dir.filePath("etc/ostrelin-cli.conf");
    // The user file's path, under XDG_CONFIG_HOME below.
    const QString userFile = dir.filePath("home/ostrelin/ostrelin-cli.conf");
    QFile hex(file("small.hex"));
    QVERIFY(hex.open(QIODevice::ReadOnly));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(hex.readAll(), QCryptographicHash::Sha256).toHex());
    // Each placeholder in the row's text becomes its value.
    const auto fill = [&](QString text) {
        return text.replace("SYSTEM", systemFile)
            .replace("USER", userFile)
            .replace("DIR", dir.path())
            .replace("DIGEST", digest)
            .replace("NOBOARD", TestAddress(4, 27))
            .replace("FILE", file("small.hex"));
    };
    // Makes the folder and writes the filled text.
    const auto write = [&](const QString &path, const QString &text) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(fill(text).toUtf8());
    };
    if (!system.isEmpty())
        write(systemFile, system);
    if (!user.isEmpty())
        write(userFile, user);
    // own.conf always exists, with json = true, for the --config row.
    write(dir.filePath("own.conf"), "json = true\n");
    for (QString &a : args)
        a = fill(a);

    CliOptions options;
    // The environment points the CLI at the two files: the system one by name, the user's through
    // XDG_CONFIG_HOME.
    options.environment = QStringList{"OSTRELIN_CLI_SYSTEM_CONFIG=" + systemFile, "XDG_CONFIG_HOME=" + dir.filePath("home")};
    CliResult run;
    QString error;
    QVERIFY2(RunCli(args, run, error, options), qPrintable(error));
    // The exit code and standard error are shown on failure.
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString("exit %1\n%2").arg(run.exitCode).arg(QString::fromUtf8(run.err))));
    const QStringList err = Lines(run.err);
    for (const QString &line : errLines) {
        const QString wanted = fill(line);
        // A line passes as a prefix of an error line or as a whole line of output.
        const bool found = std::any_of(err.begin(), err.end(), [&](const QString &l) { return l.startsWith(wanted); })
                           || Lines(run.out).contains(wanted);
        QVERIFY2(found, qPrintable(wanted + " is not in\n" + run.err + run.out));
    }
    // The file a row expects to be made exists.
    if (!created.isEmpty())
        QVERIFY2(QFileInfo(dir.filePath(created)).isFile(), qPrintable(created));
}

// --report, --junit and --boards open the name's own bytes, also one that is not valid
// UTF-8, and the record gives such a firmware name in its reversible escape.
void tst_Cli::recordNamesAsGiven_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--report") << "--report";
    QTest::newRow("--junit") << "--junit";
    QTest::newRow("--boards") << "--boards";
}

void tst_Cli::recordNamesAsGiven()
{
    QFETCH(QString, option);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder's path in the OS's bytes.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/";
    // A name with bytes 0xFF 0xFE, for the report, the JUnit file or the boards list.
    const QByteArray named = folder + "names-\xFF\xFE";
    // The firmware, under a name with byte 0xFF.
    const QByteArray firmware = folder + "fw-\xFF.hex";
    QFile in(file("small.hex"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray hex = in.readAll();
    const QString board = TestAddress(5, 27);
    // Writes the bytes under the raw name, reporting write and close.
    const auto put = [](const QByteArray &path, const QByteArray &bytes) {
        std::FILE *out = std::fopen(path.constData(), "wb");
        const bool written = out && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) == size_t(bytes.size());
        return out && std::fclose(out) == 0 && written;
    };
    QVERIFY(put(firmware, hex));
    if (option == "--boards")
        QVERIFY(put(named, board.toLatin1() + "\n"));
    // QTemporaryDir cannot remove names it cannot decode.
    struct Remove
    {
        // Copies of both names, removed when the function ends.
        QList<QByteArray> paths;
        ~Remove()
        {
            for (const QByteArray &path : paths)
                std::remove(path.constData());
        }
    } remove{{named, firmware}};

    SimProcess sim({"--ip", board, "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    const QString shell = QStandardPaths::findExecutable("sh");
    QVERIFY(!shell.isEmpty());
    CliOptions viaShell;
    viaShell.program = shell;
    // --boards names the board itself; the other options need --ip.
    const QStringList picks = option == "--boards" ? QStringList{} : QStringList{"--ip", board};
    CliResult run;
    QString error;
    // sh: $1 is the program and $2 the option; $3 and $4 are escaped names that printf %b turns
    // into bytes. shift 4 leaves --ip and its address for "$@".
    QVERIFY2(RunCli(QStringList{"-c", R"(p=$1 o=$2 n=$(printf '%b' "$3") f=$(printf '%b' "$4"); shift 4; exec "$p" flash "$o" "$n" --json "$f" "$@")",
                                "sh", CliProgram(), option, dir.path() + "/names-\\377\\376",
                                dir.path() + "/fw-\\377.hex"}
                        + picks,
                    run, error, viaShell),
             qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // One upgrade reached the board.
    QCOMPARE(sim.count("sent", "ERASE_FLASH"), 1);
    if (option == "--boards")
        return;
    // The written file is read back by its raw name.
    std::FILE *back = std::fopen(named.constData(), "rb");
    QVERIFY2(back, "the file by its own name was not written");
    // Up to 64 KiB is read, then the array is cut to what came.
    QByteArray bytes(1 << 16, '\0');
    bytes.truncate(int(std::fread(bytes.data(), 1, size_t(bytes.size()), back)));
    std::fclose(back);
    // The record gives byte 0xFF as "\xff".
    const QString expected = dir.path() + "/fw-\\xff.hex";
    if (option == "--report") {
        const QJsonObject record = QJsonDocument::fromJson(bytes).object();
        // The report's "file" field is the escaped name.
        QCOMPARE(record.value("file").toString(), expected);
    } else {
        // The JUnit file was written under the raw name.
        QVERIFY2(bytes.contains("<testsuite"), bytes.constData());
    }
}

// A board whose flash differs from the file at one byte of the second slice, its last two
// bytes chosen so that the whole range's CRC-16 is the file's: the slices tell it from the
// file, whatever asks (compare, --skip-current); with --crc-slices 1 it passes for the file.
void tst_Cli::sameCrcOtherImage_data()
{
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("slice");  // the slice the final or "compared" event names; 0: none
    QTest::addColumn<int>("slices"); // the final event's and the record's
    QTest::addColumn<QStringList>("counts");

    // The slice that differs is asked three times in all.
    QTest::newRow("compare: differs") << QStringList{"compare"} << 5 << "connected,differs" << 2 << 2
                                      << QStringList{"READ_BOOT_INFO=1", "READ_CRC=5"};
    // With one slice, only the whole range is asked, and it matches.
    QTest::newRow("compare, --crc-slices 1: matches")
        << QStringList{"compare", "--crc-slices", "1"} << 0 << "connected,matches" << 0 << 1
        << QStringList{"READ_BOOT_INFO=1", "READ_CRC=1"};
    // READ_CRC=10: the compare's 5, then the verification's 5.
    QTest::newRow("--skip-current: upgraded and verified")
        << QStringList{"flash", "--skip-current"} << 0 << "connected,compared,erased,progress*,verifying,verified" << 2
        << 4 << QStringList{"READ_BOOT_INFO=1", "READ_CRC=10", "ERASE_FLASH=1", "PROGRAM_FLASH=+"};
    // With one slice, --skip-current leaves the other image in place.
    QTest::newRow("--skip-current, --crc-slices 1: left unchanged")
        << QStringList{"flash", "--skip-current", "--crc-slices", "1"} << 0 << "connected,unchanged" << 0 << 1
        << QStringList{"READ_BOOT_INFO=1", "READ_CRC=1"};
}

// The simulator starts holding other.hex, and each row asks about small.hex.
void tst_Cli::sameCrcOtherImage()
{
    QFETCH(QStringList, cliArgs);
    QFETCH(int, status);
    QFETCH(QString, shape);
    QFETCH(int, slice);
    QFETCH(int, slices);
    QFETCH(QStringList, counts);

    const QByteArray bytes = FirmwareBytes(4096, 1); // small.hex's
    // Changes the byte at offset 1124, in the second 1 KiB slice (1024-2047).
    const QByteArray other = ChangedKeepingCrc(bytes, 1024 + 100);
    // The bytes differ.
    QVERIFY(other != bytes);
    // Yet the whole range's CRC is the same.
    QCOMPARE(CalculateCrc(other.constData(), std::uint32_t(other.size())),
             CalculateCrc(bytes.constData(), std::uint32_t(bytes.size())));
    QString path;
    QString error;
    // other.hex is built at FLASH_AT, like small.hex.
    QVERIFY2(MakeFirmware(dir_->path(), "other.hex", other, FLASH_AT, HexProducer::Objcopy, &path, &error),
             qPrintable(error));

    const QString ip = TestAddress(4, 27);
    // The simulator starts holding other.hex.
    SimProcess sim(QStringList{"--ip", ip, "--erase-ms", "0", "--image", path});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // flash keeps a record (compare takes no --report).
    const bool recorded = cliArgs.first() == "flash";
    // The report only if recorded.
    QTemporaryDir records;
    const QString report = records.filePath("report.jsonl");
    CliResult run;
    QVERIFY2(RunCli(cliArgs + QStringList{"--ip", ip, "--json"}
                        + (recorded ? QStringList{"--report", report} : QStringList{}) + QStringList{file("small.hex")},
                    run, error),
             qPrintable(error));
    QVERIFY2(run.exitCode == status, run.err.constData());

    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error + run.out));
    QCOMPARE(EventShape(events), shape);
    const QJsonObject final = events.last();
    // The slices counted in the final event.
    QCOMPARE(final.value("slices").toInt(-1), slices);
    // The whole range's CRC is the file's in every case: only a slice differs.
    QCOMPARE(final.value("crc").toInt(-1), int(smallFigures_.crc));
    // The failed final event names the slice; otherwise events[1], right after connected.
    const QJsonObject &named = status == 5 ? final : events[1];
    QCOMPARE(named.value("slice").toInt(0), slice);
    // Slice 2 starts at 0x9D000000 + 1024 = 0x9D000400.
    if (status == 5)
        QVERIFY2(run.err.contains("ostrelin-cli: error: the board holds another image: the board's CRC of slice 2 of 4 "
                                  "(start 0x9D000400, length 1024) is 0x"),
                 run.err.constData());
    if (recorded) {
        const QList<QJsonObject> lines = ReportLines(report);
        QCOMPARE(lines.size(), 1);
        // The record gives the same slices.
        QCOMPARE(lines.first().value("slices").toInt(-1), slices);
    }

    QVERIFY2(Fence(sim, error), qPrintable(error));
    // compare: differs counts READ_CRC=5: the whole range, slice 1, then slice 2 three times.
    QCOMPARE(CountsMismatch(Requests(sim), counts), QString());
    QVERIFY(sim.stop());
    HexImage dump;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    // Upgraded, the board holds the file; otherwise still the other image.
    QCOMPARE(dump.bytes == small_.bytes, counts.contains("ERASE_FLASH=1"));
}

// QTEST_GUILESS_MAIN gives a QCoreApplication and its event loop without a GUI. PlayedBoard's
// answers and the QTRY waits rely on that loop.
QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
