// 64 boards in one `ostrelin-cli flash --json` run, each line of boards under its own
// injected fault, and what every board ended up holding against what the run said of it:
// - every board has exactly one final event;
// - no board reported verified or upgraded holds anything but the file;
// - each faulted board's result is what the fault table (fault_matrix.cpp) allows for it;
// - the boards beside a faulted one, malformed answers included, end exactly as the
//   boards of the line without any fault: one board's trouble changes nothing for them.
// Built with the sanitizers, this is the fault matrix of a whole fleet under them.
#include "Firmware.h"
#include "HexImage.h"
#include "SimProcess.h"
#include "TestNet.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

enum class Expect {
    Verified, // the table upgrades this fault every time
    Failed, // a board that never answers
    HalfVerified, // the table's 50 % row: at least half verify, the others fail
};

struct Line
{
    const char *name;
    QStringList simOptions; // "STRANGER" stands for the line's stranger address
    int faulted; // the first boards of the line get the faults (--fault-board), the rest none
    Expect expect;
};

constexpr int LINE_BOARDS = 8;
constexpr int FIRST_SUBNET = 160; // the lines are TestAddress(1..8, 160..167)
constexpr int STRANGER_HOST = 250;

// Eight lines of eight boards: the clean line is the reference the others' clean boards
// are held to. --delay-ms holds for a whole simulator, so the late line is late for all.
const std::vector<Line> &Lines()
{
    static const std::vector<Line> lines = {
        {"no fault", {}, 0, Expect::Verified},
        {"answers dropped 5 %", {"--drop-answers", "0.05"}, 6, Expect::Verified},
        {"requests dropped 5 %", {"--drop-requests", "0.05"}, 6, Expect::Verified},
        {"answers duplicated 10 %", {"--duplicate-answers", "0.1"}, 6, Expect::Verified},
        {"answers 600 ms late (retry 500 ms)", {"--delay-ms", "600"}, LINE_BOARDS, Expect::Verified},
        {"corrupted CRCs 10 %", {"--corrupt-answers", "0.1"}, 6, Expect::HalfVerified},
        {"strangers and junk datagrams",
         {"--stranger", "STRANGER", "--junk-datagrams", "0.2"},
         6,
         Expect::Verified},
        {"silent", {"--silent"}, 4, Expect::Failed},
    };
    return lines;
}

QString Board(int line, int index)
{
    return TestAddress(index + 1, FIRST_SUBNET + line);
}

struct Final
{
    int count = 0;
    QJsonObject event;
};

} // namespace

class tst_FleetFaults : public QObject
{
    Q_OBJECT

private slots:
    void everyBoardUnderItsOwnFault();
};

void tst_FleetFaults::everyBoardUnderItsOwnFault()
{
    // A seed of the caller's choice (scripts/fleet-faults), else a fixed one.
    const QByteArray seed = qEnvironmentVariableIsSet("OSTRELIN_FLEET_FAULTS_SEED")
                                ? qgetenv("OSTRELIN_FLEET_FAULTS_SEED")
                                : QByteArray("1");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString file, error;
    // Across a 64 KiB base change; small, because the late line waits a retry per batch.
    QVERIFY2(MakeFirmware(dir.path(), "fleet.hex", FirmwareBytes(2048, 7), 0x1D00FC00, HexProducer::Objcopy, &file,
                          &error),
             qPrintable(error));
    HexImage expected;
    QVERIFY2(ReadHexImage(file, expected, &error), qPrintable(error));

    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList boards;
    for (int l = 0; l < int(Lines().size()); ++l) {
        const Line &line = Lines()[size_t(l)];
        QStringList args{"--ip",   QString("%1-%2").arg(Board(l, 0)).arg(LINE_BOARDS),
                         "--seed", QString::fromLatin1(seed) + QString::number(l),
                         "--erase-ms", "0",
                         "--idle-exit", "120"};
        for (QString option : line.simOptions)
            args << option.replace("STRANGER", TestAddress(STRANGER_HOST, FIRST_SUBNET + l));
        if (line.faulted > 0 && line.faulted < LINE_BOARDS)
            args << "--fault-board" << QString("%1-%2").arg(Board(l, 0)).arg(line.faulted);
        sims.push_back(std::make_unique<SimProcess>(args));
        QVERIFY2(sims.back()->start(), qPrintable(sims.back()->errorString()));
        for (int b = 0; b < LINE_BOARDS; ++b)
            boards << Board(l, b);
    }
    QSaveFile list(dir.filePath("boards.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(boards.join('\n').toUtf8() + '\n');
    QVERIFY(list.commit());

    QProcess cli;
    cli.start(QStringLiteral(OSTRELIN_BIN_DIR "/ostrelin-cli"),
              {"flash", "--json", "--connect-timeout", "5", "--boards", list.fileName(), file});
    QVERIFY2(cli.waitForFinished(300000), "ostrelin-cli did not finish in 300 s");
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() != 0, "the silent boards failed, so the run must say so");

    // Exactly one final event (one with a status) per board of the run, none for another.
    QMap<QString, Final> finals;
    for (const QByteArray &text : cli.readAllStandardOutput().split('\n')) {
        if (text.isEmpty())
            continue;
        const QJsonObject event = QJsonDocument::fromJson(text).object();
        QVERIFY2(!event.isEmpty(), text.constData());
        if (!event.contains("status") || !event.contains("board"))
            continue;
        Final &seen = finals[event.value("board").toString()];
        ++seen.count;
        seen.event = event;
    }
    for (const QString &board : boards) {
        const QString key = board + ":6234";
        QVERIFY2(finals.value(key).count == 1,
                 qPrintable(QString("%1: %2 final events").arg(key).arg(finals.value(key).count)));
    }
    QCOMPARE(finals.size(), boards.size());

    for (auto &sim : sims)
        QVERIFY(sim->stop());

    // What a clean board ends with: the fields that do not depend on time.
    const auto outcome = [](const QJsonObject &event) {
        QJsonObject kept = event;
        for (const char *key : {"seconds", "board", "mac"})
            kept.remove(key);
        return kept;
    };
    const QJsonObject reference = outcome(finals.value(Board(0, 0) + ":6234").event);
    QCOMPARE(reference.value("event").toString(), QString("verified"));

    for (int l = 0; l < int(Lines().size()); ++l) {
        const Line &line = Lines()[size_t(l)];
        int verified = 0;
        for (int b = 0; b < LINE_BOARDS; ++b) {
            const QString board = Board(l, b);
            const QJsonObject event = finals.value(board + ":6234").event;
            const QString result = event.value("event").toString();
            const QString where = QString("%1 (%2): %3").arg(board, line.name, QString(QJsonDocument(event).toJson(
                                                                                    QJsonDocument::Compact)));
            HexImage dump;
            QVERIFY2(sims[size_t(l)]->readDump(b, dump, &error), qPrintable(error));
            if (result == "verified" || result == "upgraded") {
                QVERIFY2(dump.bytes == expected.bytes, qPrintable("reported " + result + " but holds another image: "
                                                                  + where));
                ++verified;
            }
            if (b >= line.faulted) {
                QVERIFY2(outcome(event) == reference, qPrintable("a clean board ended unlike the clean line's: " + where));
                continue;
            }
            switch (line.expect) {
            case Expect::Verified: QVERIFY2(result == "verified", qPrintable(where)); break;
            case Expect::Failed:
                QVERIFY2(result == "failed" && event.value("status").toInt() == 3, qPrintable(where));
                break;
            case Expect::HalfVerified: QVERIFY2(result == "verified" || result == "failed", qPrintable(where)); break;
            }
        }
        if (line.expect == Expect::HalfVerified)
            QVERIFY2(2 * (verified - (LINE_BOARDS - line.faulted)) >= line.faulted,
                     qPrintable(QString("%1: %2 of %3 boards verified").arg(line.name).arg(verified).arg(LINE_BOARDS)));
    }
}

QTEST_GUILESS_MAIN(tst_FleetFaults)
#include "tst_fleet_faults.moc"
