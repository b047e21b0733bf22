// Upgrades the simulated board through ostrelin-cli under one injected fault at a time,
// for several seeds, and classifies every run by what the board ended up holding:
//   upgraded    the tool reported success and the board holds exactly the file
//   failed      the tool reported a failure (any non-zero exit status)
//   corrupted   the tool reported success but the board holds something else
// Exits 1 if any verified run ended corrupted, or if a row upgraded fewer of its runs
// than the table of expected outcomes below asks (in either mode): a change that turns
// upgrades into failures must not pass just because it corrupts nothing.
// Traffic goes only to loopback addresses; every run is bounded in time.
#include "Firmware.h"
#include "HexImage.h"
#include "SimProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

struct Fault
{
    QString name;
    QStringList simOptions;
    QStringList cliOptions;
    bool smallImage; // the answer is late every time: each batch waits a whole retry
    // The least share of runs, in percent, that must upgrade: with verification, and
    // with --no-verify. 100: the row upgrades every time and any failure is a
    // regression; lower: the fault defeats some runs by chance today.
    int minUpgradedVerify;
    int minUpgradedPlain;
};

// The rows and the outcomes they have today. A row that upgrades every run today is
// held to it (100), whatever the image size and seed count: a change that makes it fail
// is a regression even when nothing is corrupted. Every try, the last one included, gets
// its retry delay, so a batch fails only when all its tries are lost; the simulator's
// faults are seeded, so the drop rows upgrade the same runs every time. Two rows fail by
// chance and are measured only:
// - late answers with dropped requests: the late answer to a resent batch passes for the
//   answer to the next one, and when that next request was lost a batch is missing;
// - duplicated answers with dropped requests: the same, when the copy arrives after the
//   next request has gone out. The protocol has no sequence numbers to tell the copy
//   from the answer; what is already queued when the next request leaves is dropped
//   (tst_engine holds the engine to that), a copy that comes later cannot be told apart,
//   not even by its time: the simulator sends the copy right after the answer, and it
//   comes in 11-13 us after the next request left, where real answers take 14 us and
//   more (kernel arrival stamps on loopback). The quicker the worker turns an answer
//   into the next request, the more often the copy comes in behind it.
// Both end in a failed verification, never in a verified corruption.
const QList<Fault> &Faults()
{
    // name, simulator options, ostrelin-cli options, small image, min % verified, min % plain
    static const QList<Fault> faults = {
        {"no fault", {}, {}, false, 100, 100},
        {"requests dropped 5 %", {"--drop-requests", "0.05"}, {}, false, 100, 100},
        {"requests dropped 20 %", {"--drop-requests", "0.2"}, {}, false, 0, 0},
        {"answers dropped 5 %", {"--drop-answers", "0.05"}, {}, false, 100, 100},
        {"answers dropped 20 %", {"--drop-answers", "0.2"}, {}, false, 0, 0},
        {"answers duplicated 10 %", {"--duplicate-answers", "0.1"}, {}, false, 100, 100},
        {"duplicated 10 %, requests dropped 5 %",
         {"--duplicate-answers", "0.1", "--drop-requests", "0.05"},
         {},
         false,
         0,
         0},
        {"answers 600 ms late (retry 500 ms)", {"--delay-ms", "600"}, {}, true, 100, 100},
        {"late answers, requests dropped 10 %", {"--delay-ms", "600", "--drop-requests", "0.1"}, {}, true, 0, 0},
        {"corrupted CRCs 10 %", {"--corrupt-answers", "0.1"}, {}, false, 50, 50},
        {"a stranger's well-formed frames", {"--stranger", "STRANGER"}, {}, false, 100, 100},
        {"oversized and empty datagrams 20 %", {"--junk-datagrams", "0.2"}, {}, false, 100, 100},
        {"stray DLE before every answer", {"--stray-dle", "1"}, {}, false, 100, 100},
        // The tries raised for a lossy link: at least 9 runs of 10 must upgrade.
        {"requests dropped 20 %, --program-tries 10",
         {"--drop-requests", "0.2"},
         {"--program-tries", "10"},
         false,
         90,
         90},
        {"answers dropped 20 %, --program-tries 10",
         {"--drop-answers", "0.2"},
         {"--program-tries", "10"},
         false,
         90,
         90},
    };
    return faults;
}

struct Tally
{
    int upgraded = 0;
    int failed = 0;
    int corrupted = 0;
    qint64 ms = 0;
};

enum class Outcome { Upgraded, Failed, Corrupted, Broken };

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

Outcome RunOnce(const Fault &fault, const QString &ip, const QString &stranger, int seed, bool verify,
                const QString &file, const HexImage &expected, QString *detail)
{
    QStringList simArgs{"--ip", ip, "--erase-ms", "0", "--seed", QString::number(seed), "--idle-exit", "60"};
    for (QString option : fault.simOptions)
        simArgs << option.replace("STRANGER", stranger);
    SimProcess sim(simArgs);
    if (!sim.start()) {
        *detail = sim.errorString();
        return Outcome::Broken;
    }

    QProcess cli;
    QStringList cliArgs = QStringList{"--ip", ip, "--quiet", "--connect-timeout", "5"} + fault.cliOptions;
    cliArgs << file;
    cliArgs.prepend(verify ? "--verify" : "--no-verify");
    cli.start(QStringLiteral(OSTRELIN_BIN_DIR "/ostrelin-cli"), cliArgs);
    if (!cli.waitForFinished(300000) || cli.exitStatus() != QProcess::NormalExit) {
        cli.kill();
        cli.waitForFinished();
        *detail = "ostrelin-cli did not finish";
        return Outcome::Broken;
    }
    const int status = cli.exitCode();
    if (!sim.stop()) {
        *detail = "the simulator did not stop cleanly";
        return Outcome::Broken;
    }
    HexImage dump;
    QString error;
    if (!sim.readDump(dump, &error)) {
        *detail = error;
        return Outcome::Broken;
    }
    if (status != 0) {
        *detail = QString("exit %1").arg(status);
        return Outcome::Failed;
    }
    if (dump.bytes != expected.bytes) {
        int differing = 0;
        for (const auto &byte : expected.bytes) {
            const auto it = dump.bytes.find(byte.first);
            differing += it == dump.bytes.end() || it->second != byte.second;
        }
        *detail = QString("%1 of %2 bytes differ, %3 bytes written")
                      .arg(differing)
                      .arg(expected.bytes.size())
                      .arg(dump.bytes.size());
        return Outcome::Corrupted;
    }
    return Outcome::Upgraded;
}

struct Images
{
    QString file;
    const HexImage &expected;
};

// Runs one row for every seed into `tally`; false (with a message) when a run could not
// be carried out at all.
bool RunRow(const Fault &fault, const QString &ip, const QString &stranger, int seeds, bool verify,
            const Images &images, Tally &tally)
{
    for (int seed = 1; seed <= seeds; ++seed) {
        QString detail;
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = RunOnce(fault, ip, stranger, seed, verify, images.file, images.expected, &detail);
        tally.ms += timer.elapsed();
        switch (outcome) {
        case Outcome::Upgraded: ++tally.upgraded; break;
        case Outcome::Failed: ++tally.failed; break;
        case Outcome::Corrupted:
            ++tally.corrupted;
            std::fprintf(stderr, "CORRUPTED: %s, seed %d%s: %s\n", qPrintable(fault.name), seed,
                         verify ? ", --verify" : "", qPrintable(detail));
            break;
        case Outcome::Broken:
            std::fprintf(stderr, "fault_matrix: %s, seed %d: %s\n", qPrintable(fault.name), seed, qPrintable(detail));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Fault matrix: upgrades under injected faults, classified by outcome.");
    parser.addHelpOption();
    const QCommandLineOption seedsOption("seeds", "Seeds per fault (default 3).", "N", "3");
    const QCommandLineOption sizeOption("size", "Image size in KiB (default 64).", "KIB", "64");
    const QCommandLineOption smallOption("small-size", "Image size for the late-answer faults (default 4).", "KIB",
                                         "4");
    const QCommandLineOption modeOption("mode",
                                        "verify (the tool's default, must never be corrupted), plain (--no-verify), "
                                        "or both (default).",
                                        "MODE", "both");
    const QCommandLineOption ipOption("ip",
                                      "Loopback address of the simulated board (default 127.0.0.100); "
                                      "the next address is the stranger's.",
                                      "ADDRESS", "127.0.0.100");
    const QCommandLineOption onlyOption("only", "Run only the rows whose name contains TEXT.", "TEXT");
    parser.addOptions({seedsOption, sizeOption, smallOption, modeOption, ipOption, onlyOption});
    parser.process(app);

    const int seeds = parser.value(seedsOption).toInt();
    const int sizeKiB = parser.value(sizeOption).toInt();
    const int smallKiB = parser.value(smallOption).toInt();
    const QString mode = parser.value(modeOption);
    const QString ip = parser.value(ipOption);
    const QStringList parts = ip.split('.');
    if (seeds < 1 || sizeKiB < 1 || smallKiB < 1 || !ip.startsWith("127.") || parts.size() != 4
        || !QStringList{"verify", "plain", "both"}.contains(mode)) {
        std::fprintf(stderr, "fault_matrix: bad options (see --help); the address must be a loopback one\n");
        return 2;
    }
    const QString stranger = QString("%1.%2.%3.%4").arg(parts[0], parts[1], parts[2]).arg(parts[3].toInt() + 1);

    QTemporaryDir dir;
    QString large, small, error;
    // Across a 64 KiB base change, so that batches around base records are exercised.
    if (!MakeFirmware(dir.path(), "matrix.hex", FirmwareBytes(sizeKiB * 1024, 1), 0x1D008000, HexProducer::Objcopy,
                      &large, &error)
        || !MakeFirmware(dir.path(), "matrix-small.hex", FirmwareBytes(smallKiB * 1024, 2), 0x1D00FC00,
                         HexProducer::Objcopy, &small, &error)) {
        std::fprintf(stderr, "fault_matrix: %s\n", qPrintable(error));
        return 2;
    }
    HexImage largeImage, smallImage;
    if (!ReadHexImage(large, largeImage, &error) || !ReadHexImage(small, smallImage, &error)) {
        std::fprintf(stderr, "fault_matrix: %s\n", qPrintable(error));
        return 2;
    }

    const QList<Fault> &faults = Faults();

    QList<bool> modes;
    if (mode != "plain")
        modes << true;
    if (mode != "verify")
        modes << false;

    bool unsafe = false;
    int regressions = 0;
    int runs = 0;
    for (bool verify : modes) {
        out() << "\n"
              << (verify ? "ostrelin-cli (verifies)" : "ostrelin-cli --no-verify") << ", " << seeds << " seed(s), "
              << sizeKiB << " KiB image (" << smallKiB << " KiB for late answers)\n";
        out() << QString("%1 %2 %3 %4 %5 %6 %7\n")
                     .arg("fault", -40)
                     .arg("runs", 5)
                     .arg("upgraded", 9)
                     .arg("failed", 7)
                     .arg("corrupted", 10)
                     .arg("mean s", 7)
                     .arg("expected", 9);
        out().flush();
        Tally total;
        for (const Fault &fault : faults) {
            if (parser.isSet(onlyOption) && !fault.name.contains(parser.value(onlyOption)))
                continue;
            Tally tally;
            const Images images{fault.smallImage ? small : large, fault.smallImage ? smallImage : largeImage};
            if (!RunRow(fault, ip, stranger, seeds, verify, images, tally))
                return 2;
            runs += seeds;
            const int minimum = verify ? fault.minUpgradedVerify : fault.minUpgradedPlain;
            const bool regressed = tally.upgraded * 100 < minimum * seeds;
            out() << QString("%1 %2 %3 %4 %5 %6 %7\n")
                         .arg(fault.name, -40)
                         .arg(seeds, 5)
                         .arg(tally.upgraded, 9)
                         .arg(tally.failed, 7)
                         .arg(tally.corrupted, 10)
                         .arg(double(tally.ms) / 1000.0 / seeds, 7, 'f', 1)
                         .arg(QString(">= %1 %%2").arg(minimum).arg(regressed ? " !" : ""), 9);
            out().flush();
            if (regressed) {
                ++regressions;
                std::fprintf(stderr, "REGRESSION: %s%s: %d of %d runs upgraded, the table expects at least %d %%\n",
                             qPrintable(fault.name), verify ? "" : ", --no-verify", tally.upgraded, seeds, minimum);
            }
            total.upgraded += tally.upgraded;
            total.failed += tally.failed;
            total.corrupted += tally.corrupted;
            // Without verification a late answer can cover for a lost batch; that mode
            // is measured, not required to be clean.
            if (tally.corrupted > 0 && verify)
                unsafe = true;
        }
        out() << QString("%1 %2 %3 %4 %5\n")
                     .arg("all", -40)
                     .arg(total.upgraded + total.failed + total.corrupted, 5)
                     .arg(total.upgraded, 9)
                     .arg(total.failed, 7)
                     .arg(total.corrupted, 10);
    }
    out() << "\n"
          << runs << " runs, "
          << (unsafe ? "SILENT CORRUPTION FOUND with verification" : "no silent corruption with verification") << ", "
          << (regressions ? QString("%1 row(s) upgraded less than expected").arg(regressions)
                          : QString("every row upgraded as expected"))
          << "\n";
    return unsafe || regressions ? 1 : 0;
}
