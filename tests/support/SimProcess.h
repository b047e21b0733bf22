#pragma once

#include "HexImage.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <memory>

class QTemporaryDir;

// Transcript of the simulator (--log FILE): one line per datagram it received, written
// and flushed as it happens; fields are KEY=VALUE separated by single spaces, values
// never contain spaces:
//
//   t=MS cmd=NAME len=BYTES records=N answer=FATE [KEY=VALUE ...]
//
//   t        milliseconds since the socket was bound
//   cmd      READ_BOOT_INFO, ERASE_FLASH, PROGRAM_FLASH, READ_CRC, JMP_TO_APP, the decimal
//            code of any other command, or - for a datagram that is not a frame
//   len      datagram length in bytes (the stuffed frame)
//   records  binary records in a PROGRAM_FLASH batch that splits cleanly, else 0
//   answer   sent            answered once
//            duplicated      answered twice (--duplicate-answers)
//            corrupted       answered once with a wrong CRC (--corrupt-answers)
//            dropped-answer  carried out, answer lost (--drop-answers)
//            dropped-request no effect, no answer (--drop-requests)
//            silent          no effect, no answer (--silent, --silent-after, --silent-read-crc,
//                            --app-after-jump,
//                            --other-crc-ranges silent)
//            rejected        a frame whose content is refused: no effect, no answer
//            malformed       not a well-formed frame: no answer
//            none            JMP_TO_APP or an unknown command, never answered
//   then, where they apply:
//   write=done|lost|none  PROGRAM_FLASH: written (a retransmitted batch is written
//            again); acknowledged but not written (--lose-writes); not carried out
//   overwrites=N  PROGRAM_FLASH: bytes this batch programmed over a different value
//            (flash only clears bits, so each one is now corrupted)
//   crc=match|mismatch|out-of-range  READ_CRC: the request's CRC against the board's own
//            over the requested range; out-of-range is answered with the command byte only
//   corrupted=crc-kept  READ_CRC: --corrupt-keeping-crc changed the range before its CRC
//   why=empty|cut-short|checksum|no-address|short-request  why a frame was rejected
//   stranger=sent  the --stranger socket sent its answer too
//
//   board=ADDRESS  with --ip A.B.C.D-E only: the board the line is about (it comes
//            right after answer=)
//
// Answers delayed by --delay-ms or the erase time are logged on arrival of the request;
// an answer sent at once has left before its line is written.
struct TranscriptEntry
{
    qint64 timeMs = -1;
    QString command;
    int frameLength = -1;
    int records = -1;
    QString answer;
    QMap<QString, QString> fields; // every KEY=VALUE of the line, the ones above included
};

// Complete lines only: a line still being written (no line break yet) is left out.
QList<TranscriptEntry> ParseTranscript(const QByteArray &text);

// The simulator as a child process of a test. start() adds --log and --dump files in a
// temporary directory, and --idle-exit 30 as a safety net, unless the arguments name
// their own. The destructor stops the simulator (SIGTERM, then SIGKILL if it hangs),
// so a failing test cannot leave it running. Blocking calls, for the test's thread.
//
// With --ip A.B.C.D-E the simulator serves one board per address: the calls that take
// a board index (0 for the first address, the default) tell them apart, and each board
// has its own log and dump, named as the simulator names them (sim.log becomes
// sim-A.B.C.D.log).
class SimProcess
{
public:
    explicit SimProcess(const QStringList &arguments = {}, const QString &program = SimProcess::program());
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // The simulator a test talks to as its board. A sanitized build's tests use a plain
    // build's simulator (the CMake cache variable OSTRELIN_PEER_BIN_DIR), so that the
    // peer answers as fast as a board whatever the tool under test is built with.
    static QString program();

    // Starts the simulator and waits for its "listening on ADDRESS:PORT" line, one per
    // board. False when it exits or stays quiet first; errorString() then holds its
    // error output.
    bool start(int timeoutMs = 10000);

    int boards() const { return int(addresses_.size()); }
    QString address(int board = 0) const { return addresses_.value(board); } // as printed, e.g. "127.0.0.20" or "::1"
    quint16 port(int board = 0) const { return ports_.value(board); }

    // Sends `signal` (SIGTERM by default) and waits; true when it exited normally with code 0.
    bool stop(int signal = SIGTERM, int timeoutMs = 10000);
    // Waits for the simulator to end by itself (--idle-exit); true on a normal exit with code 0.
    bool waitForExit(int timeoutMs = 10000);
    bool isRunning() const;
    int exitCode() const;
    // Its process id, for a test that freezes it (SIGSTOP); 0 when it is not running.
    qint64 processId() const;

    QString errorString() const { return error_; }
    QByteArray standardError(); // what it wrote to stderr so far
    QString logPath(int board = 0) const;
    QString dumpPath(int board = 0) const;

    QList<TranscriptEntry> transcript(int board = 0) const;
    // Entries with this answer (and this command, when given).
    int count(const QString &answer, const QString &command = QString(), int board = 0) const;

    // Reads the dump written on exit.
    bool readDump(HexImage &image, QString *error = nullptr) const { return readDump(0, image, error); }
    bool readDump(int board, HexImage &image, QString *error = nullptr) const;

private:
    QStringList arguments_;
    QString program_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    bool range_ = false; // --ip A.B.C.D-E: a log and a dump per board
    QStringList addresses_;
    QList<quint16> ports_;
    QString logPath_;
    QString dumpPath_;
    QString error_;
    QByteArray stderr_;
};
