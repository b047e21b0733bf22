// The records a run leaves: --report lines that stay whole when their writer is killed
// and never interleave between two writers, the JUnit file read back by an XML parser,
// the board's MAC address from the neighbour table (in network namespaces the test makes
// itself), and ostrelin-cli writing them for one board and for a fleet against simulated
// boards. Boards of a test function are Address(N) from the function's own block of ten.
#include "BoardRecord.h"
#include "CliProcess.h"
#include "Firmware.h"
#include "HexImage.h"
#include "JUnitReport.h"
#include "NamespacePair.h"
#include "NeighbourTable.h"
#include "OstrelinVersion.h"
#include "RecordedName.h"
#include "ReportLog.h"
#include "SimProcess.h"
#include "TestNet.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

Q_DECLARE_METATYPE(BoardRecord)

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const quint32 FLASH_AT = 0x1D000000;

// This test's boards, in a loopback subnet of their own, so that they never meet another
// test's running beside it.
QString Address(int host)
{
    return TestAddress(host, 24);
}
const CliOptions LONG_RUN{120000};

QString WriterProgram()
{
    return QStringLiteral(OSTRELIN_BIN_DIR "/ostrelin-record-writer");
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every line of a report as a JSON object; the first line that is anything else, or a
// last line without its line break, in `error`.
QList<QJsonObject> Records(const QByteArray &text, QString &error)
{
    QList<QJsonObject> out;
    if (!text.isEmpty() && !text.endsWith('\n')) {
        error = "the last line is unfinished: " + QString::fromUtf8(text.mid(text.lastIndexOf('\n') + 1).left(80));
        return {};
    }
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast(); // what follows the last line break: nothing
    for (const QByteArray &line : lines) {
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            error = QString("not a whole record (%1 bytes): %2").arg(line.size()).arg(QString::fromUtf8(line.left(80)));
            return {};
        }
        out << doc.object();
    }
    return out;
}

// Each writer's records ("NAME:I") in the order they appear: the numbers of each name
// must run 0, 1, 2, ... without a gap.
bool InOrder(const QList<QJsonObject> &records, QMap<QString, int> &counts, QString &error)
{
    counts.clear();
    for (const QJsonObject &r : records) {
        const QString board = r.value("board").toString();
        const QString name = board.section(':', 0, 0);
        const int n = board.section(':', 1).toInt();
        if (n != counts.value(name, 0)) {
            error = QString("%1 after %2 records of %3").arg(board).arg(counts.value(name, 0)).arg(name);
            return false;
        }
        counts[name] = n + 1;
    }
    return true;
}

// A JUnit file as an XML parser reads it.
struct JUnitCase
{
    QString classname, name, failureType, failureMessage, failureText, skipped;
    double time = -1;
    bool failed = false, wasSkipped = false;
    QString systemOut;
};
struct JUnitSuite
{
    QString root; // the document's element
    QMap<QString, QString> rootAttributes;
    int suites = 0;
    QMap<QString, QString> attributes; // the testsuite's
    QMap<QString, QString> properties; // the testsuite's, by name
    QList<JUnitCase> cases;
};

bool ParseJUnit(const QByteArray &xml, JUnitSuite &suite, QString &error)
{
    suite = JUnitSuite{};
    QXmlStreamReader r(xml);
    QString inside;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const QString name = r.name().toString();
            const QXmlStreamAttributes a = r.attributes();
            if (suite.root.isEmpty()) {
                suite.root = name;
                for (const QXmlStreamAttribute &each : a)
                    suite.rootAttributes.insert(each.name().toString(), each.value().toString());
            }
            if (name == "testsuite") {
                ++suite.suites;
                for (const QXmlStreamAttribute &each : a)
                    suite.attributes.insert(each.name().toString(), each.value().toString());
            } else if (name == "property") {
                suite.properties.insert(a.value("name").toString(), a.value("value").toString());
            } else if (name == "testcase") {
                suite.cases << JUnitCase{a.value("classname").toString(), a.value("name").toString()};
                suite.cases.last().time = a.value("time").toDouble();
            } else if (name == "failure" && !suite.cases.isEmpty()) {
                suite.cases.last().failed = true;
                suite.cases.last().failureType = a.value("type").toString();
                suite.cases.last().failureMessage = a.value("message").toString();
            } else if (name == "skipped" && !suite.cases.isEmpty()) {
                suite.cases.last().wasSkipped = true;
                suite.cases.last().skipped = a.value("message").toString();
            }
            inside = name;
        } else if (r.isCharacters() && !r.isWhitespace() && !suite.cases.isEmpty()) {
            if (inside == "failure")
                suite.cases.last().failureText += r.text().toString();
            else if (inside == "system-out")
                suite.cases.last().systemOut += r.text().toString();
        } else if (r.isEndElement()) {
            inside.clear();
        }
    }
    if (r.hasError()) {
        error = QString("line %1: %2").arg(r.lineNumber()).arg(r.errorString());
        return false;
    }
    return true;
}

// The JUnit file as Debian's python3-junitparser reads it (CI systems' own reader): its
// root's kind, the suites, and the first suite's time, properties and testcases
// ([classname, name, time, [result tags]]). `missing` when junitparser is not installed.
bool JUnitParserView(const QString &path, QJsonObject &view, bool &missing, QString &error)
{
    const char *script = R"(
import json, sys
try:
    from junitparser import JUnitXml, TestSuite
except ImportError:
    sys.exit(77)
xml = JUnitXml.fromfile(sys.argv[1])
suites = [xml] if isinstance(xml, TestSuite) else list(xml)
view = {"root": type(xml).__name__, "suites": len(suites)}
if suites:
    s = suites[0]
    view["time"] = s.time
    view["properties"] = {p.name: p.value for p in s.properties()}
    view["cases"] = [[c.classname, c.name, c.time, [r._tag for r in c.result]] for c in s]
print(json.dumps(view))
)";
    QProcess p;
    p.start(OSTRELIN_PYTHON3, {"-c", script, path});
    missing = false;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
        error = "junitparser: " + p.errorString();
        return false;
    }
    if (p.exitCode() == 77) {
        missing = true;
        return false;
    }
    const QByteArray out = p.readAllStandardOutput();
    view = QJsonDocument::fromJson(out).object();
    if (p.exitCode() != 0 || view.isEmpty()) {
        error = "junitparser: " + QString::fromUtf8(p.readAllStandardError() + out);
        return false;
    }
    return true;
}

// `python3 -m junitparser verify FILE`: its exit status (1: a testcase failed), or -1
// with `error` when it did not run through (a traceback).
int JUnitParserVerify(const QString &path, QString &error)
{
    QProcess p;
    p.start(OSTRELIN_PYTHON3, {"-m", "junitparser", "verify", path});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
        error = "junitparser verify: " + p.errorString();
        return -1;
    }
    const QByteArray err = p.readAllStandardError();
    if (!err.isEmpty()) {
        error = "junitparser verify: " + QString::fromUtf8(err);
        return -1;
    }
    return p.exitCode();
}

BoardRecord Record(const QString &board, const QString &result, const QString &reason = QString(),
                   const QString &file = "fw.hex")
{
    BoardRecord r = NewBoardRecord();
    r.board = board;
    r.result = result;
    r.reason = reason;
    r.firmware.file = file;
    r.seconds = 1.25;
    return r;
}

using Sims = std::vector<std::unique_ptr<SimProcess>>;

bool StartSims(Sims &sims, const QList<QStringList> &arguments, QString &error, const QString &program = QString())
{
    for (const QStringList &a : arguments) {
        sims.push_back(program.isEmpty() ? std::make_unique<SimProcess>(a) : std::make_unique<SimProcess>(a, program));
        if (!sims.back()->start()) {
            error = sims.back()->errorString();
            return false;
        }
    }
    return true;
}

QStringList Requests(const SimProcess &sim)
{
    QStringList out;
    for (const TranscriptEntry &e : sim.transcript())
        if (e.command != "-")
            out << e.command;
    return out;
}

QMap<QString, QJsonObject> ByBoard(const QList<QJsonObject> &records)
{
    QMap<QString, QJsonObject> out;
    for (const QJsonObject &r : records)
        out.insert(r.value("board").toString(), r);
    return out;
}

} // namespace

class tst_Records : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedWriter_data();
    void killedWriter();
    void pageAligned();
    void unfinishedLine_data();
    void unfinishedLine();
    void twoWriters();
    void junitXml_data();
    void junitXml();
    void junitReplacedWhole();
    void junitParser_data();
    void junitParser();
    void junitTarget_data();
    void junitTarget();
    void arpTable_data();
    void arpTable();
    void usage_data();
    void usage();
    void oneBoard_data();
    void oneBoard();
    void fleet();
    void stationArrivalOrder();
    void interrupted_data();
    void interrupted();
    void unwritable_data();
    void unwritable();
    void diskFull_data();
    void diskFull();
    void syncFails_data();
    void syncFails();
    void closedStandardStreams_data();
    void closedStandardStreams();
    void macAddress();
    void recordedNames_data();
    void recordedNames();

private:
    QString file(const QString &name) const { return dir_->filePath(name); }
    // The record every board of `hex` must carry for its file: name, sizes, SHA-256.
    void CheckFirmware(const QJsonObject &record, const QString &hex);

    std::unique_ptr<QTemporaryDir> dir_;
    QString hex_;    // small, with a name that XML and JSON must escape
    QString medium_; // long enough to be stopped mid-programming
};

void tst_Records::initTestCase()
{
    QVERIFY2(QFileInfo(CliProgram()).isExecutable(), qPrintable(CliProgram()));
    QVERIFY2(QFileInfo(WriterProgram()).isExecutable(), qPrintable(WriterProgram()));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QString error;
    QVERIFY2(MakeFirmware(dir_->path(), "fw <&>\"'.hex", FirmwareBytes(4096, 21), FLASH_AT, HexProducer::Objcopy, &hex_,
                          &error),
             qPrintable(error));
    QVERIFY2(MakeFirmware(dir_->path(), "medium.hex", FirmwareBytes(24 * 1024, 22), FLASH_AT, HexProducer::SrecCat,
                          &medium_, &error),
             qPrintable(error));
}

void tst_Records::CheckFirmware(const QJsonObject &record, const QString &hex)
{
    const QByteArray bytes = ReadAll(hex);
    HexImage image;
    QVERIFY(ReadHexImage(hex, image));
    QCOMPARE(record.value("file").toString(), hex);
    // The data's size, as the JSON events count it; the file's own beside it.
    QCOMPARE(record.value("bytes").toDouble(), double(image.bytes.size()));
    QCOMPARE(record.value("fileBytes").toDouble(), double(bytes.size()));
    QCOMPARE(record.value("sha256").toString(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

// A writer killed with SIGKILL while it appends, again and again into one file: every
// line it left is a whole record, and each writer's records stand in order up to its end.
void tst_Records::killedWriter_data()
{
    QTest::addColumn<int>("pad");
    QTest::newRow("short lines") << 100;
    QTest::newRow("lines of most of a page") << 2500; // most of them would cross a page boundary
}

void tst_Records::killedWriter()
{
    QFETCH(int, pad);
    const QString report = file(QString("killed-%1.jsonl").arg(pad));
    const int rounds = 5;
    int lines = 0;
    for (int round = 0; round < rounds; ++round) {
        QProcess writer;
        writer.start(WriterProgram(), {report, "1000000", QString::number(pad), QString("w%1").arg(round)});
        QVERIFY(writer.waitForStarted());
        // Killed after a varying number of its lines, mid-way through its work.
        const int want = lines + 20 + 37 * round;
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(report).count('\n') >= want, 30000);
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        lines = ReadAll(report).count('\n');
    }
    QString error;
    const QList<QJsonObject> records = Records(ReadAll(report), error);
    QVERIFY2(!records.isEmpty(), qPrintable(error));
    QMap<QString, int> counts;
    QVERIFY2(InOrder(records, counts, error), qPrintable(error));
    QCOMPARE(counts.size(), rounds);
}

// A record of up to a page never crosses a page boundary of the file, whatever the
// records before it, so that the kernel writes it in one piece: a kill can stop the write
// before it or after the spaces that lead up to the boundary, never within it. (A kill
// between two pages of a write is a matter of a microsecond; the killed writer above
// cannot hit it at will, this checks what rules it out.) A longer record goes as it is.
void tst_Records::pageAligned()
{
    const QString report = file("aligned.jsonl");
    ReportLog log;
    QString error;
    QVERIFY2(log.Open(report, error), qPrintable(error));
    for (int i = 0; i < 200; ++i) {
        BoardRecord r = Record(QString("a:%1").arg(i), "failed", QString((i * 397) % 4700, 'r'));
        QVERIFY2(log.Append(RecordLine(r), error), qPrintable(error));
    }
    const QByteArray text = ReadAll(report);
    const QList<QJsonObject> records = Records(text, error);
    QVERIFY2(records.size() == 200, qPrintable(error));
    const int page = int(::sysconf(_SC_PAGESIZE));
    int padded = 0;
    int longer = 0;
    for (int start = 0; start < text.size();) {
        const int end = text.indexOf('\n', start) + 1;
        int first = start;
        while (text.at(first) == ' ')
            ++first;
        padded += first > start ? 1 : 0;
        if (end - first > page)
            ++longer;
        else
            QVERIFY2(first / page == (end - 1) / page, qPrintable(QString("bytes %1 to %2").arg(first).arg(end)));
        start = end;
    }
    QVERIFY(padded > 10);
    QVERIFY(longer > 0);
}

// A line left unfinished (a longer record cut by a kill, or the end of a file lost in a
// power cut) does not swallow the next record: that one starts a line of its own. The
// spaces before a record whose write was stopped just lead into the next one.
void tst_Records::unfinishedLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("lines"); // whole records after it
    QTest::newRow("half a record") << QByteArray(R"({"attempts":1,"board":"127.0.0.1:6234","bytes":4096,"crc":)") << 3;
    QTest::newRow("half a record that ends in a space")
        << QByteArray(R"({"attempts":1,"board":"127.0.0.1:6234","reason":"no answer )") << 3;
    QTest::newRow("a record and the spaces of a stopped write") << QByteArray(R"({"board":"before:0"})"
                                                                              "\n"
                                                                              "          ")
                                                                << 4;
}

void tst_Records::unfinishedLine()
{
    QFETCH(QByteArray, before);
    QFETCH(int, lines);
    const QString report = file(QString("unfinished-%1.jsonl").arg(QTest::currentDataTag()).replace(' ', '-'));
    {
        QFile f(report);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    ReportLog log;
    QString error;
    QVERIFY2(log.Open(report, error), qPrintable(error));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(log.Append(RecordLine(Record(QString("after:%1").arg(i), "verified")), error), qPrintable(error));
    const QByteArray text = ReadAll(report);
    QVERIFY(text.startsWith(before));
    // What was cut stays on a line of its own, ended; everything after it is whole.
    const int from = lines == 3 ? before.size() + 1 : 0;
    if (lines == 3)
        QCOMPARE(text.at(before.size()), '\n');
    const QList<QJsonObject> records = Records(text.mid(from), error);
    QVERIFY2(records.size() == lines, qPrintable(error + text));
    QCOMPARE(records.last().value("board").toString(), QString("after:2"));
}

// Two writers appending to one file at once, one with lines over a page: no line is
// cut into by the other's, none is lost, and each writer's stand in its order.
void tst_Records::twoWriters()
{
    const QString report = file("two.jsonl");
    const int count = 1000;
    QProcess shortLines;
    QProcess longLines;
    shortLines.start(WriterProgram(), {report, QString::number(count), "200", "short"});
    longLines.start(WriterProgram(), {report, QString::number(count), "9000", "long"}); // over a page
    for (QProcess *p : {&shortLines, &longLines}) {
        QVERIFY(p->waitForFinished(120000));
        QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0, p->readAllStandardError().constData());
    }
    QString error;
    const QList<QJsonObject> records = Records(ReadAll(report), error);
    QVERIFY2(!records.isEmpty(), qPrintable(error));
    QCOMPARE(records.size(), 2 * count);
    QMap<QString, int> counts;
    QVERIFY2(InOrder(records, counts, error), qPrintable(error));
    QCOMPARE(counts.value("short"), count);
    QCOMPARE(counts.value("long"), count);
    // They did run at once: the writers' lines alternate again and again.
    int changes = 0;
    for (int i = 1; i < records.size(); ++i)
        changes += records[i].value("board").toString().section(':', 0, 0)
                           != records[i - 1].value("board").toString().section(':', 0, 0)
                       ? 1
                       : 0;
    QVERIFY2(changes > 10, qPrintable(QString("%1 changes of writer").arg(changes)));
}

// The JUnit file after each result, read by an XML parser: a <testsuites> holding one
// testsuite, a testcase per record in the order asked for (equal ones as they came),
// the run's classname and the firmware file as a property, failures and skipped
// counted, the suite's time the wall-clock since the start (not the cases' sum), and
// the texts as they were, escaped where XML needs it and with what XML cannot hold at
// all replaced.
void tst_Records::junitXml_data()
{
    QTest::addColumn<QList<BoardRecord>>("records");
    QTest::addColumn<QList<qint64>>("orders");  // each record's, as added
    QTest::addColumn<QList<int>>("placed");     // the records' indices in the file's order
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("skipped");

    QTest::newRow("every kind of result, out of order")
        << QList<BoardRecord>{Record("127.0.0.1:6234", "verified"),
                              Record("127.0.0.2:6234", "upgraded"),
                              Record("127.0.0.3:6234", "jumped"),
                              Record("127.0.0.4:6234", "unchanged"),
                              Record("127.0.0.5:6234", "failed", "no answer to READ_BOOT_INFO"),
                              Record("127.0.0.6:6234", "interrupted", "stopped before its end")}
        << QList<qint64>{4, 1, 3, 3, 0, 9} << QList<int>{4, 1, 2, 3, 0, 5} << 2 << 1;
    QTest::newRow("odd characters in the reason and the file's name")
        << QList<BoardRecord>{Record("127.0.0.1:6300", "failed",
                                     QString::fromUtf8("a <b> & \"c\" 'd' ]]> \x01\x1b\x7f tab\tline\ncr\r \xc3\xa9 end"),
                                     QString::fromUtf8("/lots/of dirs/fw <&>\"' \x02 \xf0\x9f\x94\xa5.hex")),
                              Record("127.0.0.2:6300", "verified", QString(), "relative & <name>.hex")}
        << QList<qint64>{0, 1} << QList<int>{0, 1} << 1 << 0;
    QTest::newRow("no result yet") << QList<BoardRecord>{} << QList<qint64>{} << QList<int>{} << 0 << 0;
}

void tst_Records::junitXml()
{
    QFETCH(QList<BoardRecord>, records);
    QFETCH(QList<qint64>, orders);
    QFETCH(QList<int>, placed);
    QFETCH(int, failures);
    QFETCH(int, skipped);

    const QString path = file(QString("junit-%1.xml").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString firmware = records.isEmpty() ? QString("fw.hex") : records.first().firmware.file;
    QElapsedTimer clock;
    clock.start();
    JUnitReport junit;
    QString error;
    QVERIFY2(junit.Open(path, "ostrelin.flash", firmware, error), qPrintable(error));
    JUnitSuite suite;
    QVERIFY2(ParseJUnit(ReadAll(path), suite, error), qPrintable(error));
    QCOMPARE(suite.cases.size(), 0);
    for (int i = 0; i < records.size(); ++i) {
        QVERIFY2(junit.Add(records[i], orders[i], error), qPrintable(error));
        QVERIFY2(ParseJUnit(ReadAll(path), suite, error), qPrintable(error));
        QCOMPARE(suite.cases.size(), i + 1);
    }
    const double elapsed = clock.elapsed() / 1000.0;
    QCOMPARE(suite.root, QString("testsuites"));
    QCOMPARE(suite.suites, 1);
    // Qt's reader lets control characters pass; expat, as CI systems' parsers, does not.
    const QString python = QStandardPaths::findExecutable("python3");
    if (!python.isEmpty())
        QVERIFY2(RunToEnd(python, {"-c", "import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])", path}, error),
                 qPrintable(error));
    for (const auto &counts : {suite.rootAttributes, suite.attributes}) {
        QCOMPARE(counts.value("tests"), QString::number(records.size()));
        QCOMPARE(counts.value("failures"), QString::number(failures));
        QCOMPARE(counts.value("skipped"), QString::number(skipped));
        QCOMPARE(counts.value("errors"), QString("0"));
        const double time = counts.value("time").toDouble();
        QVERIFY2(time >= 0 && time <= elapsed + 0.001, qPrintable(counts.value("time")));
    }

    // What XML 1.0 cannot carry at all becomes U+FFFD; everything else comes back as it was.
    const auto xmlText = [](QString text) {
        for (QChar &c : text)
            if ((c.unicode() < 0x20 && c != '\t' && c != '\n' && c != '\r'))
                c = QChar(0xFFFD);
        return text;
    };
    QCOMPARE(suite.properties.value("firmware"), xmlText(firmware));
    for (int i = 0; i < records.size(); ++i) {
        const BoardRecord &r = records[placed[i]];
        const JUnitCase &c = suite.cases[i];
        QCOMPARE(c.name, r.board);
        QCOMPARE(c.classname, QString("ostrelin.flash"));
        QCOMPARE(c.time, r.seconds);
        QCOMPARE(c.failed, r.result == "failed" || r.result == "interrupted");
        QCOMPARE(c.wasSkipped, r.result == "unchanged");
        if (c.failed) {
            QCOMPARE(c.failureType, r.result);
            QCOMPARE(c.failureMessage, xmlText(r.reason));
            // Text content keeps its line breaks as they were, a lone CR read as LF.
            QCOMPARE(c.failureText, xmlText(r.reason).replace('\r', '\n'));
        }
        // The record's own line rides along, whole.
        const QJsonDocument line = QJsonDocument::fromJson(c.systemOut.toUtf8());
        QVERIFY2(line.isObject(), qPrintable(c.systemOut));
        QCOMPARE(line.object().value("board").toString(), r.board);
    }
}

// A reader of the JUnit file sees a whole document at every moment while results come
// in, and no temporary file is left beside it.
void tst_Records::junitReplacedWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.xml");
    JUnitReport junit;
    QString error;
    QVERIFY2(junit.Open(path, "ostrelin.flash", "fw.hex", error), qPrintable(error));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::atomic<int> shrank{0};
    std::thread reader([&] {
        int last = 0;
        while (!done) {
            JUnitSuite suite;
            QString why;
            if (!ParseJUnit(ReadAll(path), suite, why))
                ++broken;
            else if (suite.cases.size() < last)
                ++shrank;
            else
                last = suite.cases.size();
            ++reads;
        }
    });
    const QString reason(300, 'r');
    for (int i = 0; i < 300; ++i)
        QVERIFY2(junit.Add(Record(QString("127.0.0.%1:6234").arg(i % 250 + 1), i % 3 ? "verified" : "failed", reason),
                           i, error),
                 qPrintable(error));
    done = true;
    reader.join();
    QCOMPARE(broken.load(), 0);
    QCOMPARE(shrank.load(), 0);
    QVERIFY2(reads > 100, qPrintable(QString::number(reads)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"results.xml"});
}

// The JUnit file as CI systems read it, by Debian's junitparser: its verify command
// runs through (0 when no board failed, 1 when one did), and its reader finds one suite
// under the root, the firmware file as a property, and each board's testcase with its
// classname, name, time and result.
void tst_Records::junitParser_data()
{
    QTest::addColumn<QList<BoardRecord>>("records");
    QTest::addColumn<int>("verify");

    QTest::newRow("every board passed")
        << QList<BoardRecord>{Record("127.0.0.1:6234", "verified"), Record("127.0.0.2:6234", "unchanged"),
                              Record("127.0.0.3:6234", "jumped")}
        << 0;
    QTest::newRow("a board failed")
        << QList<BoardRecord>{Record("127.0.0.1:6234", "verified"),
                              Record("127.0.0.2:6234", "failed", "no answer to READ_BOOT_INFO"),
                              Record("127.0.0.3:6234", "interrupted", "stopped before its end")}
        << 1;
    QTest::newRow("no result yet") << QList<BoardRecord>{} << 0;
}

void tst_Records::junitParser()
{
    QFETCH(QList<BoardRecord>, records);
    QFETCH(int, verify);

    const QString path = file(QString("parsed-%1.xml").arg(QTest::currentDataTag()).replace(' ', '-'));
    JUnitReport junit;
    QString error;
    QVERIFY2(junit.Open(path, "ostrelin.station", "dir/fw.hex", error), qPrintable(error));
    for (int i = 0; i < records.size(); ++i)
        QVERIFY2(junit.Add(records[i], i, error), qPrintable(error));

    QJsonObject view;
    bool missing = false;
    if (!JUnitParserView(path, view, missing, error) && missing)
        QSKIP("python3-junitparser is not installed (scripts/install-deps installs it): no CI reader to check with");
    QVERIFY2(!view.isEmpty(), qPrintable(error));
    QCOMPARE(JUnitParserVerify(path, error), verify);
    QCOMPARE(view.value("root").toString(), QString("JUnitXml")); // a <testsuites>
    QCOMPARE(view.value("suites").toInt(), 1);
    QCOMPARE(view.value("properties").toObject().value("firmware").toString(), QString("dir/fw.hex"));
    const QJsonArray cases = view.value("cases").toArray();
    QCOMPARE(cases.size(), records.size());
    for (int i = 0; i < records.size(); ++i) {
        const QJsonArray c = cases[i].toArray();
        const BoardRecord &r = records[i];
        QCOMPARE(c[0].toString(), QString("ostrelin.station"));
        QCOMPARE(c[1].toString(), r.board);
        QCOMPARE(c[2].toDouble(), r.seconds);
        const QString tag = r.Failed() ? "failure" : r.Skipped() ? "skipped" : QString();
        QCOMPARE(c[3].toArray(), tag.isEmpty() ? QJsonArray() : QJsonArray{tag});
    }
}

// What --junit names is rewritten where it lives: a file keeps its permissions, and a
// symbolic link (also a relative one, into another directory, or to another link)
// stays a link while the file it names gets the results, with that file's permissions.
// A link to nothing is refused before anything is written, and nothing is made.
void tst_Records::junitTarget_data()
{
    QTest::addColumn<QStringList>("links"); // "NAME>TARGET", made in this order
    QTest::addColumn<QString>("target");    // the regular file that gets the results, "" for none
    QTest::addColumn<QString>("error");     // DIR stands for the test's directory

    QTest::newRow("a file of its own") << QStringList{} << "results.xml"
                                       << "";
    QTest::newRow("a link") << QStringList{"junit.xml>results.xml"} << "results.xml"
                            << "";
    QTest::newRow("a link into another directory")
        << QStringList{"junit.xml>sub/results.xml"} << "sub/results.xml"
        << "";
    QTest::newRow("a link to a link") << QStringList{"next.xml>sub/results.xml", "junit.xml>next.xml"}
                                      << "sub/results.xml"
                                      << "";
    QTest::newRow("a link to nothing")
        << QStringList{"junit.xml>sub/missing.xml"} << ""
        << "--junit DIR/junit.xml: cannot follow the symbolic link: No such file or directory";
}

void tst_Records::junitTarget()
{
    QFETCH(QStringList, links);
    QFETCH(QString, target);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    const mode_t mode = 0604;
    if (!target.isEmpty()) {
        QFile f(dir.filePath(target));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("an earlier run's file");
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(f.fileName()).constData(), mode), 0);
    }
    for (const QString &link : links)
        QVERIFY(QFile::link(link.section('>', 1), dir.filePath(link.section('>', 0, 0))));
    const QString path = dir.filePath(links.isEmpty() ? target : "junit.xml");

    JUnitReport junit;
    QString why;
    const bool opened = junit.Open(path, "ostrelin.flash", "fw.hex", why);
    error.replace("DIR", dir.path());
    QCOMPARE(why, error);
    QCOMPARE(opened, error.isEmpty());
    if (opened)
        QVERIFY2(junit.Add(Record("127.0.0.1:6234", "verified"), 0, why), qPrintable(why));

    // The links as they were made.
    for (const QString &link : links)
        QCOMPARE(QFile::symLinkTarget(dir.filePath(link.section('>', 0, 0))),
                 QFileInfo(QFileInfo(dir.filePath(link.section('>', 0, 0))).absolutePath() + "/"
                           + link.section('>', 1))
                     .absoluteFilePath());
    QStringList files;
    for (const QString &d : {dir.path(), dir.filePath("sub")})
        for (const QFileInfo &f : QDir(d).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            if (!f.isSymLink())
                files << QDir(dir.path()).relativeFilePath(f.filePath());
    QCOMPARE(files, target.isEmpty() ? QStringList() : QStringList{target});
    if (target.isEmpty())
        return;
    JUnitSuite suite;
    QVERIFY2(ParseJUnit(ReadAll(dir.filePath(target)), suite, why), qPrintable(why));
    QCOMPARE(suite.cases.size(), 1);
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath(target)).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode);
}

// /proc/net/arp read for one address: a complete entry only, the address matched whole.
void tst_Records::arpTable_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mac");

    const QByteArray heading = "IP address       HW type     Flags       HW address            Mask     Device\n";
    QTest::newRow("complete entry")
        << heading + "169.254.77.2     0x1         0x2         02:00:5e:10:77:02     *        va\n"
        << "169.254.77.2"
        << "02:00:5e:10:77:02";
    QTest::newRow("upper-case address, permanent")
        << heading + "169.254.1.9      0x1         0x6         02:AB:CD:EF:00:11     *        eth0\n"
        << "169.254.1.9"
        << "02:ab:cd:ef:00:11";
    QTest::newRow("incomplete entry")
        << heading + "169.254.77.2     0x1         0x0         00:00:00:00:00:00     *        va\n"
        << "169.254.77.2"
        << "";
    // A board that has gone: its entry failed, and keeps the address it had.
    QTest::newRow("failed entry with its old address")
        << heading + "169.254.77.2     0x1         0x0         02:00:5e:10:77:02     *        va\n"
        << "169.254.77.2"
        << "";
    QTest::newRow("longer address with the same start")
        << heading + "169.254.77.20    0x1         0x2         02:00:5e:10:77:20     *        va\n"
        << "169.254.77.2"
        << "";
    QTest::newRow("the right one of several")
        << heading
               + "169.254.77.3     0x1         0x2         02:00:00:00:00:03     *        va\n"
                 "169.254.77.2     0x1         0x2         02:00:00:00:00:02     *        va\n"
        << "169.254.77.2"
        << "02:00:00:00:00:02";
    QTest::newRow("heading only") << heading << "169.254.77.2"
                                  << "";
}

void tst_Records::arpTable()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, ip);
    QFETCH(QString, mac);
    QCOMPARE(MacFromArpTable(table, ip), mac);
}

// Records asked for in a way that cannot work: a usage error, and no file is made.
void tst_Records::usage_data()
{
    QTest::addColumn<QStringList>("arguments"); // REPORT and HEX stand for the files
    QTest::addColumn<QString>("error");

    QTest::newRow("with --check") << QStringList{"--check", "--report", "REPORT", "HEX"}
                                  << "--check flashes no board; --report and --junit record upgrades";
    QTest::newRow("with --compare") << QStringList{"--compare", "--junit", "REPORT", "HEX"}
                                    << "--compare flashes no board; --report and --junit record upgrades";
    QTest::newRow("with --scan") << QStringList{"--scan", "SCAN", "--report", "REPORT"}
                                 << "--scan lists the boards; --report is for an upgrade";
    QTest::newRow("no name") << QStringList{"--report", "", "HEX"} << "--report: no file name";
    QTest::newRow("twice") << QStringList{"--report", "REPORT", "--report", "REPORT", "HEX"}
                           << "--report is given 2 times: one file only";
    QTest::newRow("one file for both") << QStringList{"--report", "REPORT", "--junit", "REPORT", "HEX"}
                                       << "--report and --junit name one file";
}

void tst_Records::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString report = file("usage-report.out");
    QFile::remove(report);
    QStringList args = arguments.contains("HEX") ? QStringList{"--ip", Address(9)} : QStringList();
    for (const QString &a : arguments)
        args << (a == "REPORT" ? report : a == "HEX" ? hex_ : a == "SCAN" ? Address(9) : a);
    CliResult run;
    QString message;
    QVERIFY2(RunCli(args, run, message), qPrintable(message));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(error.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(report));
}

// One board: the report's line and the JUnit testcase say what the run did, with every
// field the factory keeps; a second run appends its line, and its JUnit file holds its
// own result only. On loopback there is no MAC address: the field is absent everywhere.
void tst_Records::oneBoard_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("boardCrc"); // "file", "other" or "" for none

    QTest::newRow("verified, bootloader 1:a")
        << QStringList{"--version", "1.10"} << QStringList{} << "verified" << 0 << "file";
    QTest::newRow("jumped") << QStringList{"--version", "1.10"} << QStringList{"--jump"} << "jumped" << 0 << "file";
    QTest::newRow("upgraded, not verified")
        << QStringList{"--version", "1.10"} << QStringList{"--no-verify"} << "upgraded" << 0 << "";
    QTest::newRow("verification failed") << QStringList{"--version", "1.10", "--lose-writes", "1"} << QStringList{}
                                         << "failed" << 5 << "other";
    QTest::newRow("no answer") << QStringList{"--silent"} << QStringList{"--connect-timeout", "1"} << "failed" << 3
                               << "";
}

void tst_Records::oneBoard()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QStringList, cliArguments);
    QFETCH(QString, result);
    QFETCH(int, status);
    QFETCH(QString, boardCrc);

    Sims sims;
    QString error;
    QVERIFY2(StartSims(sims, {QStringList{"--ip", Address(11), "--erase-ms", "0"} + simArguments}, error),
             qPrintable(error));
    const QString board = Address(11) + ":6234";
    QTemporaryDir dir;
    const QString report = dir.filePath("report.jsonl");
    const QString junit = dir.filePath("junit.xml");
    const QStringList args =
        cliArguments + QStringList{"--ip", Address(11), "--json", "--report", report, "--junit", junit, hex_};

    QList<QJsonObject> lines;
    int fileCrc = -1;
    for (int run = 1; run <= 2; ++run) {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        CliResult cli;
        QVERIFY2(RunCli(args, cli, error), qPrintable(error));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(cli.exitCode, status);
        const QList<QJsonObject> events = JsonLines(cli.out, error);
        QVERIFY2(!events.isEmpty(), qPrintable(error));
        const QJsonObject final = events.last();
        QVERIFY2(!final.contains("mac"), cli.out.constData());

        lines = Records(ReadAll(report), error);
        QVERIFY2(lines.size() == run, qPrintable(error));
        const QJsonObject r = lines.last();
        const QString time = r.value("time").toString();
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(time).hasMatch(),
                 qPrintable(time));
        const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
        QVERIFY2(at >= before.addMSecs(-1) && at <= after.addMSecs(1), qPrintable(time));
        QCOMPARE(r.value("host").toString(), QSysInfo::machineHostName());
        QCOMPARE(r.value("tool").toString(), QString(OSTRELIN_VERSION));
        QCOMPARE(r.value("board").toString(), board);
        QVERIFY2(!r.contains("mac"), qPrintable(board));
        CheckFirmware(r, hex_);
        if (final.contains("bytes"))
            QCOMPARE(r.value("bytes"), final.value("bytes"));
        QCOMPARE(r.value("result").toString(), result);
        QCOMPARE(r.value("status").toInt(-1), status);
        QCOMPARE(r.value("attempts").toInt(), 1);
        QVERIFY(r.value("seconds").toDouble() > 0);
        QVERIFY(r.value("seconds").toDouble() < cli.ms / 1000.0 + 0.01);
        QCOMPARE(r.contains("reason"), status != 0);
        if (status != 0)
            QCOMPARE(r.value("reason").toString(), final.value("reason").toString());
        if (status == 3) {
            QVERIFY(!r.contains("bootloader"));
        } else {
            QCOMPARE(r.value("bootloader").toString(), QString("1:a"));
        }
        // The file's CRC, the same in every record of the file; the board's where it reported one.
        if (fileCrc < 0)
            fileCrc = r.value("crc").toInt(-1);
        QCOMPARE(r.value("crc").toInt(-1), fileCrc);
        if (boardCrc == "file") {
            QCOMPARE(final.value("crc").toInt(-2), fileCrc); // as the board computed it
            QCOMPARE(r.value("boardCrc").toInt(-1), fileCrc);
        } else if (boardCrc == "other") {
            QVERIFY(r.contains("boardCrc"));
            QVERIFY(r.value("boardCrc").toInt() != fileCrc);
            QCOMPARE(final.value("crc").toInt(-1), r.value("boardCrc").toInt());
        } else {
            QVERIFY(!r.contains("boardCrc"));
        }

        JUnitSuite suite;
        QVERIFY2(ParseJUnit(ReadAll(junit), suite, error), qPrintable(error));
        QCOMPARE(suite.cases.size(), 1);
        QCOMPARE(suite.cases.first().name, board);
        QCOMPARE(suite.cases.first().classname, QString("ostrelin.flash"));
        QCOMPARE(suite.properties.value("firmware"), hex_);
        QCOMPARE(suite.cases.first().failed, status != 0);
        if (status != 0)
            QCOMPARE(suite.cases.first().failureMessage, r.value("reason").toString());
    }
    QCOMPARE(lines.first().value("sha256"), lines.last().value("sha256"));
}

// A fleet: the parent writes one record per board, and only it; each line agrees with
// the board's summary, and the JUnit file has a testcase for each board, in address
// order although the first board ends last, and the run's wall-clock as its time.
void tst_Records::fleet()
{
    Sims sims;
    QString error;
    QVERIFY2(StartSims(sims,
                       {{"--ip", Address(21), "--erase-ms", "0", "--version", "2.11", "--delay-ms", "100"},
                        {"--ip", Address(22), "--erase-ms", "0", "--lose-writes", "1"},
                        {"--ip", Address(23), "--silent"}},
                       error),
             qPrintable(error));
    QTemporaryDir dir;
    const QString report = dir.filePath("report.jsonl");
    const QString junit = dir.filePath("junit.xml");
    CliResult run;
    QVERIFY2(RunCli({"--ip", Address(21) + "-23", "--json", "--connect-timeout", "1", "--report", report, "--junit",
                     junit, hex_},
                    run, error, LONG_RUN),
             qPrintable(error));
    QCOMPARE(run.exitCode, 6);
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    QCOMPARE(events.last().value("event").toString(), QString("summary"));
    const QJsonArray summary = events.last().value("boards").toArray();
    QCOMPARE(summary.size(), 3);

    const QList<QJsonObject> lines = Records(ReadAll(report), error);
    QVERIFY2(lines.size() == 3, qPrintable(error + ReadAll(report)));
    const QMap<QString, QJsonObject> records = ByBoard(lines);
    QCOMPARE(records.size(), 3);
    for (const QJsonValue &value : summary) {
        const QJsonObject s = value.toObject();
        const QJsonObject r = records.value(s.value("board").toString());
        QVERIFY2(!r.isEmpty(), qPrintable(s.value("board").toString()));
        QCOMPARE(r.value("result"), s.value("result"));
        QCOMPARE(r.value("status"), s.value("status"));
        QCOMPARE(r.value("reason"), s.value("reason"));
        QCOMPARE(r.value("bootloader"), s.value("version"));
        QCOMPARE(r.value("boardCrc"), s.value("crc"));
        QVERIFY(!r.contains("mac") && !s.contains("mac"));
        QCOMPARE(r.value("attempts").toInt(), 1);
        CheckFirmware(r, hex_);
    }
    const QJsonObject good = records.value(Address(21) + ":6234");
    QCOMPARE(good.value("result").toString(), QString("verified"));
    QCOMPARE(good.value("bootloader").toString(), QString("2:b"));
    QCOMPARE(good.value("boardCrc"), good.value("crc"));
    const QJsonObject lost = records.value(Address(22) + ":6234");
    QCOMPARE(lost.value("status").toInt(), 5);
    QVERIFY(lost.contains("boardCrc") && lost.value("boardCrc") != lost.value("crc"));
    QCOMPARE(records.value(Address(23) + ":6234").value("status").toInt(), 3);

    JUnitSuite suite;
    QVERIFY2(ParseJUnit(ReadAll(junit), suite, error), qPrintable(error));
    QCOMPARE(suite.cases.size(), 3);
    QCOMPARE(suite.attributes.value("failures"), QString("2"));
    double sum = 0;
    double longest = 0;
    for (int i = 0; i < suite.cases.size(); ++i) {
        const JUnitCase &c = suite.cases[i];
        QCOMPARE(c.name, Address(21 + i) + ":6234");
        QCOMPARE(c.classname, QString("ostrelin.flash"));
        QCOMPARE(c.failed, i != 0);
        sum += c.time;
        longest = std::max(longest, c.time);
    }
    QCOMPARE(suite.properties.value("firmware"), hex_);
    // The boards ran side by side: the run took less than their sum, and no less than the longest.
    const double time = suite.attributes.value("time").toDouble();
    QVERIFY2(time >= longest - 0.002 && time < sum && time <= run.ms / 1000.0 + 0.002,
             qPrintable(QString("suite %1 s, cases %2 s in all, the longest %3 s, the run %4 ms")
                            .arg(time)
                            .arg(sum)
                            .arg(longest)
                            .arg(run.ms)));
    // The first board ended last: its record is the last line of the report.
    QCOMPARE(lines.last().value("board").toString(), Address(21) + ":6234");
}

// A station's JUnit file holds its boards in the order they arrived: the second slot's
// board (slow) arrives first, the first slot's (quick) after it has started and ends
// first; classname and property as the station's.
void tst_Records::stationArrivalOrder()
{
    const QString early = Address(62) + ":6234";
    const QString late = Address(61) + ":6234";
    Sims sims;
    QString error;
    QVERIFY2(StartSims(sims, {{"--ip", Address(62), "--erase-ms", "0", "--delay-ms", "60"}}, error), qPrintable(error));
    QTemporaryDir dir;
    const QString report = dir.filePath("report.jsonl");
    const QString junit = dir.filePath("junit.xml");
    QProcess station;
    station.start(CliProgram(), {"station", "--ip", Address(61), "--ip", Address(62), "--poll", "50", "--count", "2",
                                 "--json", "--report", report, "--junit", junit, hex_});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    const auto connected = [&] {
        out += station.readAllStandardOutput();
        for (const QByteArray &line : out.split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value("event") == "connected" && e.value("board") == early)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected(), 30000);
    QVERIFY2(StartSims(sims, {{"--ip", Address(61), "--erase-ms", "0"}}, error), qPrintable(error));
    QVERIFY(station.waitForFinished(60000));
    QCOMPARE(station.exitCode(), 0);

    const QList<QJsonObject> lines = Records(ReadAll(report), error);
    QVERIFY2(lines.size() == 2, qPrintable(error));
    QCOMPARE(lines.first().value("board").toString(), late); // it ended first
    JUnitSuite suite;
    QVERIFY2(ParseJUnit(ReadAll(junit), suite, error), qPrintable(error));
    QCOMPARE(suite.cases.size(), 2);
    QCOMPARE(suite.cases[0].name, early);
    QCOMPARE(suite.cases[1].name, late);
    for (const JUnitCase &c : suite.cases)
        QCOMPARE(c.classname, QString("ostrelin.station"));
    QCOMPARE(suite.properties.value("firmware"), hex_);
}

// Stopped by SIGTERM mid-programming: each board's record says interrupted, status 143.
void tst_Records::interrupted_data()
{
    QTest::addColumn<int>("boards");
    QTest::newRow("one board") << 1;
    QTest::newRow("a fleet of two") << 2;
}

void tst_Records::interrupted()
{
    QFETCH(int, boards);
    Sims sims;
    QList<QStringList> simArguments;
    QStringList ips;
    for (int i = 0; i < boards; ++i) {
        simArguments << QStringList{"--ip", Address(31 + i), "--erase-ms", "0", "--delay-ms", "20"};
        ips << "--ip" << Address(31 + i);
    }
    QString error;
    QVERIFY2(StartSims(sims, simArguments, error), qPrintable(error));
    QTemporaryDir dir;
    const QString report = dir.filePath("report.jsonl");
    const QString junit = dir.filePath("junit.xml");

    QProcess cli;
    cli.start(CliProgram(), ips + QStringList{"--json", "--report", report, "--junit", junit, medium_});
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    const auto programming = [&] {
        out += cli.readAllStandardOutput();
        return out.count("\"event\":\"progress\"") >= boards * 2;
    };
    QTRY_VERIFY_WITH_TIMEOUT(programming(), 60000);
    ::kill(pid_t(cli.processId()), SIGTERM);
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 143);

    const QList<QJsonObject> lines = Records(ReadAll(report), error);
    QVERIFY2(lines.size() == boards, qPrintable(error + ReadAll(report)));
    for (const QJsonObject &r : lines) {
        QCOMPARE(r.value("result").toString(), QString("interrupted"));
        QCOMPARE(r.value("status").toInt(), 143);
        QVERIFY(!r.value("reason").toString().isEmpty());
        QCOMPARE(r.value("bootloader").toString(), QString("1:0"));
    }
    JUnitSuite suite;
    QVERIFY2(ParseJUnit(ReadAll(junit), suite, error), qPrintable(error));
    QCOMPARE(suite.cases.size(), boards);
    for (const JUnitCase &c : suite.cases)
        QCOMPARE(c.failureType, QString("interrupted"));
}

// A record file that cannot be written at the start: exit status 7, the reason named,
// and nothing sent to any board.
void tst_Records::unwritable_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("path"); // DIR stands for a directory of the test's
    QTest::addColumn<int>("boards");
    QTest::addColumn<QString>("error");

    QTest::newRow("report is a directory") << "--report"
                                           << "DIR" << 1 << "--report DIR: cannot open: Is a directory";
    QTest::newRow("report is a device") << "--report"
                                        << "/dev/full" << 1 << "--report /dev/full: not a regular file";
    QTest::newRow("report not writable, fleet")
        << "--report"
        << "DIR/read-only.jsonl" << 2 << "--report DIR/read-only.jsonl: cannot open: Permission denied";
    QTest::newRow("junit is a directory") << "--junit"
                                          << "DIR" << 1 << "--junit DIR: not a regular file";
    QTest::newRow("junit in a missing directory, fleet")
        << "--junit"
        << "DIR/missing/junit.xml" << 2
        << "--junit DIR/missing/junit.xml: cannot create a temporary file beside it: No such file or directory";
    QTest::newRow("junit a link to nothing, fleet")
        << "--junit"
        << "DIR/dangling.xml" << 2 << "--junit DIR/dangling.xml: cannot follow the symbolic link: No such file or directory";
}

void tst_Records::unwritable()
{
    QFETCH(QString, option);
    QFETCH(QString, path);
    QFETCH(int, boards);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Readable by all: the read-only row runs ostrelin-cli as another user when the test is root.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString hex = dir.filePath("fw.hex");
    QVERIFY(QFile::copy(hex_, hex));
    path.replace("DIR", dir.path());
    error.replace("DIR", dir.path());

    CliOptions how;
    QStringList prefix;
    if (path.endsWith("dangling.xml"))
        QVERIFY(QFile::link("junit.xml", path));
    if (path.endsWith("read-only.jsonl")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther));
        // Root may write any file: as root, the run is made by nobody.
        if (::geteuid() == 0) {
            how.program = "setpriv";
            prefix = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", CliProgram()};
        }
    }
    Sims sims;
    QString message;
    QStringList ips;
    QList<QStringList> simArguments;
    for (int i = 0; i < boards; ++i) {
        simArguments << QStringList{"--ip", Address(41 + i), "--erase-ms", "0"};
        ips << "--ip" << Address(41 + i);
    }
    QVERIFY2(StartSims(sims, simArguments, message), qPrintable(message));
    CliResult run;
    QVERIFY2(RunCli(prefix + ips + QStringList{"--json", option, path, hex}, run, message, how), qPrintable(message));
    QCOMPARE(run.exitCode, 7);
    const QStringList errors = QString::fromUtf8(run.err).split('\n').filter("ostrelin-cli: error: ");
    QCOMPARE(errors, QStringList{"ostrelin-cli: error: " + error});
    const QList<QJsonObject> events = JsonLines(run.out, message);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("event").toString(), QString("failed"));
    QCOMPARE(events.first().value("status").toInt(), 7);
    for (const auto &sim : sims) {
        QVERIFY2(Fence(*sim, message), qPrintable(message));
        QCOMPARE(Requests(*sim), QStringList());
    }
}

// The disk fills up during the run (a file system of a page or two of the test's own,
// full before the first record, or with less room left than a record): the board's own
// result stands, the record's loss is named (a part of a line written is no record), the
// run ends with status 7, and a fleet starts no board after the loss. A JUnit file that
// cannot be rewritten is reported alone while the report beside it is kept.
void tst_Records::diskFull_data()
{
    QTest::addColumn<int>("boards");
    QTest::addColumn<QString>("size");    // of the file system
    QTest::addColumn<QString>("prepare"); // a shell command in it ($0), before the run
    QTest::addColumn<QString>("option");  // the record file in it
    QTest::addColumn<QString>("why");     // a pattern of what the error names

    const QString fill = R"(head -c 4096 /dev/zero > "$0/fill")";
    QTest::newRow("one board") << 1 << "4k" << fill << "--report"
                               << "No space left on device";
    QTest::newRow("a fleet, one board at a time") << 2 << "4k" << fill << "--report"
                                                  << "No space left on device";
    // A whole line of 3995 spaces: 100 bytes left in the page, fewer than a record.
    QTest::newRow("one board, less room than a record")
        << 1 << "4k" << R"(head -c 3995 /dev/zero | tr '\0' ' ' > "$0/records"; echo >> "$0/records")"
        << "--report" << R"(only 100 of \d+ bytes written \(is the disk full\?\))";
    // Room for the JUnit file of the start, none for its rewrite.
    QTest::newRow("one board, JUnit alone") << 1 << "8k" << fill << "--junit"
                                            << "FILE: cannot write: No space left on device";
}

void tst_Records::diskFull()
{
    QFETCH(int, boards);
    QFETCH(QString, size);
    QFETCH(QString, prepare);
    QFETCH(QString, option);
    QFETCH(QString, why);
    if (!CanUnshare({"-m"}))
        QSKIP("this machine refuses a mount namespace (not root?): no small file system to fill");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString full = dir.filePath("full");
    QVERIFY(QDir().mkdir(full));
    const QString records = full + "/records";
    const QString side = dir.filePath("side.jsonl"); // the report beside a JUnit file, on a disk with room

    Sims sims;
    QString error;
    QStringList ips;
    QList<QStringList> simArguments;
    for (int i = 0; i < boards; ++i) {
        simArguments << QStringList{"--ip", Address(51 + i), "--erase-ms", "0"};
        ips << "--ip" << Address(51 + i);
    }
    QVERIFY2(StartSims(sims, simArguments, error), qPrintable(error));
    // The mount lives in a namespace that ends with the run.
    const QString script =
        QString(R"(mount -t tmpfs -o size=%1 ostrelin-full "$0" && %2 && exec "$@")").arg(size, prepare);
    CliOptions how;
    how.program = "unshare";
    QStringList args{"-m", "sh", "-c", script, full, CliProgram(), "--json", "--jobs", "1", option, records};
    if (option == "--junit")
        args << "--report" << side;
    CliResult run;
    QVERIFY2(RunCli(args + ips + QStringList{hex_}, run, error, how), qPrintable(error));
    QCOMPARE(run.exitCode, 7);
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    const QString first = Address(51) + ":6234";
    const QStringList errors = QString::fromUtf8(run.err).split('\n').filter("ostrelin-cli: error: ");
    QVERIFY2(errors.size() == boards, run.err.constData()); // a fleet's board not started is unrecorded too
    const QString named = option == "--junit" ? "--junit" : "--report " + records;
    const QRegularExpression expected(
        "^" + QRegularExpression::escape("ostrelin-cli: error: " + named + ": the record of " + first + " was not written: ")
        + why.replace("FILE", QRegularExpression::escape(records)) + "$");
    QVERIFY2(expected.match(errors.first()).hasMatch(), qPrintable(errors.first()));
    if (option == "--junit") {
        const QList<QJsonObject> kept = Records(ReadAll(side), error);
        QVERIFY2(kept.size() == 1, qPrintable(error));
        QCOMPARE(kept.first().value("board").toString(), first);
    }
    if (boards == 1) {
        // The board's own result stands in its final event.
        QCOMPARE(events.last().value("event").toString(), QString("verified"));
        QCOMPARE(events.last().value("status").toInt(), 0);
    } else {
        const QJsonObject summary = events.last();
        QCOMPARE(summary.value("status").toInt(), 7);
        const QJsonArray list = summary.value("boards").toArray();
        QCOMPARE(list.at(0).toObject().value("result").toString(), QString("verified"));
        QCOMPARE(list.at(1).toObject().value("result").toString(), QString("failed"));
        QCOMPARE(list.at(1).toObject().value("status").toInt(), 7);
        QVERIFY(list.at(1).toObject().value("reason").toString().startsWith("not started"));
        QVERIFY2(Fence(*sims[1], error), qPrintable(error));
        QCOMPARE(Requests(*sims[1]), QStringList());
    }
    QVERIFY(sims[0]->stop());
    HexImage dump;
    HexImage image;
    QVERIFY2(sims[0]->readDump(dump, &error), qPrintable(error));
    QVERIFY2(ReadHexImage(hex_, image, &error), qPrintable(error));
    QVERIFY(dump.bytes == image.bytes);
}

// A record is kept only once it is on the disk: with every fsync() failing (a preload),
// a report's line is an error and exit status 7 after the board's own result, and a
// JUnit file, synced before it replaces the old one, refuses the run at its start.
void tst_Records::syncFails_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("error"); // FILE and BOARD stand for the record file and the board
    QTest::addColumn<bool>("flashed");

    QTest::newRow("report") << "--report"
                            << "--report FILE: the record of BOARD was not written: cannot sync to disk: "
                               "Input/output error"
                            << true;
    QTest::newRow("junit") << "--junit"
                           << "--junit FILE: cannot sync to disk: Input/output error" << false;
}

void tst_Records::syncFails()
{
    QFETCH(QString, option);
    QFETCH(QString, error);
    QFETCH(bool, flashed);

    Sims sims;
    QString message;
    QVERIFY2(StartSims(sims, {{"--ip", Address(56), "--erase-ms", "0"}}, message), qPrintable(message));
    QTemporaryDir dir;
    const QString path = dir.filePath("records");
    // A sanitizer's runtime would refuse to come after the preload.
    const QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS");
    CliOptions how;
    how.program = "env";
    CliResult run;
    QVERIFY2(RunCli({"LD_PRELOAD=" OSTRELIN_FAIL_FSYNC,
                     "ASAN_OPTIONS=" + sanitizer + (sanitizer.isEmpty() ? "" : ":") + "verify_asan_link_order=0",
                     CliProgram(), "--ip", Address(56), "--json", option, path, hex_},
                    run, message, how),
             qPrintable(message));
    QCOMPARE(run.exitCode, 7);
    error.replace("FILE", path).replace("BOARD", Address(56) + ":6234");
    QCOMPARE(QString::fromUtf8(run.err).split('\n').filter("ostrelin-cli: error: "),
             QStringList{"ostrelin-cli: error: " + error});
    QVERIFY2(Fence(*sims[0], message), qPrintable(message));
    QCOMPARE(!Requests(*sims[0]).isEmpty(), flashed);
}

// ostrelin-cli started with standard error closed (`2>&-`), or all three standard
// streams: no record file is taken for one of them (Qt's own descriptors would take the
// first two free ones), so the lines meant for it land nowhere else; the records hold
// records only.
void tst_Records::closedStandardStreams_data()
{
    QTest::addColumn<QString>("closed");
    QTest::newRow("standard error") << "2>&-";
    QTest::newRow("all three") << "<&- >&- 2>&-";
}

void tst_Records::closedStandardStreams()
{
    QFETCH(QString, closed);
    Sims sims;
    QString error;
    QVERIFY2(StartSims(sims, {{"--ip", Address(57), "--silent"}}, error), qPrintable(error));
    QTemporaryDir dir;
    const QString report = dir.filePath("report.jsonl");
    const QString junit = dir.filePath("junit.xml");
    CliOptions how;
    how.program = "sh";
    CliResult run;
    // A board that never answers: its error lines and the JSON events are written while both files are open.
    QVERIFY2(RunCli({"-c", QString(R"(exec "$@" %1)").arg(closed), "sh", CliProgram(), "--ip", Address(57), "--json",
                     "--connect-timeout", "1", "--report", report, "--junit", junit, hex_},
                    run, error, how),
             qPrintable(error));
    QCOMPARE(run.exitCode, 3);
    const QList<QJsonObject> lines = Records(ReadAll(report), error);
    QVERIFY2(lines.size() == 1, qPrintable(error + ReadAll(report)));
    QCOMPARE(lines.first().value("status").toInt(), 3);
    JUnitSuite suite;
    QVERIFY2(ParseJUnit(ReadAll(junit), suite, error), qPrintable(error));
    QCOMPARE(suite.cases.size(), 1);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"junit.xml", "report.jsonl"}));
}

// A board on a directly attached segment: ostrelin-cli in one network namespace, the
// simulated boards in another, joined by a veth pair. Its MAC address, from the host's
// neighbour table, is in the final event, the summary and the record, also after an
// attempt that did not reach the board.
void tst_Records::macAddress()
{
    if (!CanUnshare({"-n"}))
        QSKIP("this machine refuses network namespaces (not root?): no directly attached board to find");
    NamespacePair net("records");
    QString error;
    QVERIFY2(net.Create(error), qPrintable(error));
    Sims sims;
    const QString sim = SimProcess::program();
    QVERIFY2(StartSims(sims,
                       {{"netns", "exec", net.b, sim, "--ip", "169.254.77.2", "--erase-ms", "0"},
                        {"netns", "exec", net.b, sim, "--ip", "169.254.77.3", "--erase-ms", "0"}},
                       error, "ip"),
             qPrintable(error));
    QTemporaryDir dir;
    const QString report = dir.filePath("report.jsonl");
    CliOptions how = LONG_RUN;
    how.program = "ip";
    const QStringList inA{"netns", "exec", net.a, CliProgram(), "--json", "--report", report};

    CliResult one;
    QVERIFY2(RunCli(inA + QStringList{"--ip", "169.254.77.2", hex_}, one, error, how), qPrintable(error));
    QVERIFY2(one.exitCode == 0, one.err.constData());
    const QList<QJsonObject> events = JsonLines(one.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    QCOMPARE(events.last().value("event").toString(), QString("verified"));
    QCOMPARE(events.last().value("mac").toString(), QString(NamespacePair::MAC_B));
    // Only the final event names it.
    for (const QJsonObject &e : events.mid(0, events.size() - 1))
        QVERIFY(!e.contains("mac"));

    CliResult two;
    QVERIFY2(RunCli(inA + QStringList{"--ip", "169.254.77.2", "--ip", "169.254.77.3", hex_}, two, error, how),
             qPrintable(error));
    QVERIFY2(two.exitCode == 0, two.err.constData());
    const QList<QJsonObject> fleetEvents = JsonLines(two.out, error);
    QVERIFY2(!fleetEvents.isEmpty(), qPrintable(error));
    const QJsonArray summary = fleetEvents.last().value("boards").toArray();
    QCOMPARE(summary.size(), 2);
    for (const QJsonValue &b : summary)
        QCOMPARE(b.toObject().value("mac").toString(), QString(NamespacePair::MAC_B));

    const QList<QJsonObject> lines = Records(ReadAll(report), error);
    QVERIFY2(lines.size() == 3, qPrintable(error));
    for (const QJsonObject &r : lines)
        QCOMPARE(r.value("mac").toString(), QString(NamespacePair::MAC_B));

    // The fallback reads the same from /proc/net/arp of that namespace.
    QProcess arp;
    arp.start("ip", {"netns", "exec", net.a, "cat", "/proc/net/arp"});
    QVERIFY(arp.waitForFinished());
    QCOMPARE(MacFromArpTable(arp.readAllStandardOutput(), "169.254.77.3"), QString(NamespacePair::MAC_B));

    // Learnt in an attempt that reached the board, it stays when a later attempt never
    // reaches it: a board that answers READ_BOOT_INFO and ERASE_FLASH, then nothing more.
    sims.clear();
    QVERIFY2(
        StartSims(sims,
                  {{"netns", "exec", net.b, sim, "--ip", "169.254.77.2", "--erase-ms", "0", "--silent-after", "2"}},
                  error, "ip"),
        qPrintable(error));
    const QString retried = dir.filePath("retried.jsonl");
    CliResult three;
    QVERIFY2(
        RunCli({"netns", "exec", net.a, CliProgram(), "--json", "--report", retried, "--ip", "169.254.77.2",
                "--attempts", "2", "--connect-timeout", "0.4", "--program-tries", "1", "--program-delay", "100", hex_},
               three, error, how),
        qPrintable(error));
    QCOMPARE(three.exitCode, 3); // the last attempt's: no answer to READ_BOOT_INFO
    const QList<QJsonObject> retriedEvents = JsonLines(three.out, error);
    QVERIFY2(!retriedEvents.isEmpty(), qPrintable(error));
    QCOMPARE(retriedEvents.last().value("attempts").toInt(), 2);
    QCOMPARE(retriedEvents.last().value("mac").toString(), QString(NamespacePair::MAC_B));
    const QList<QJsonObject> retriedLines = Records(ReadAll(retried), error);
    QVERIFY2(retriedLines.size() == 1, qPrintable(error));
    QCOMPARE(retriedLines.first().value("mac").toString(), QString(NamespacePair::MAC_B));
}

// A file's name in the records: valid UTF-8 as it is but for a doubled backslash, any
// other byte as \xHH; read back by the documented rule it gives the name's bytes.
void tst_Records::recordedNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("recorded");

    QTest::newRow("plain") << QByteArray("release/fw-2.4.hex") << "release/fw-2.4.hex";
    QTest::newRow("UTF-8") << QByteArray("fw-\xC3\xA9t\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80.hex")
                           << QString::fromUtf8("fw-\xC3\xA9t\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80.hex");
    QTest::newRow("Latin-1 bytes") << QByteArray("fw-\xFF\xFE.hex") << "fw-\\xff\\xfe.hex";
    QTest::newRow("a backslash") << QByteArray("a\\xff.hex") << "a\\\\xff.hex";
    QTest::newRow("a backslash and a byte") << QByteArray("a\\\xFF") << "a\\\\\\xff";
    QTest::newRow("an overlong slash") << QByteArray("a\xC0\xAF") << "a\\xc0\\xaf";
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80") << "\\xed\\xa0\\x80";
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "\\xf4\\x90\\x80\\x80";
    QTest::newRow("cut short at the end") << QByteArray("fw\xE2\x82") << "fw\\xe2\\x82";
    QTest::newRow("a lone continuation byte") << QByteArray("\x80x") << "\\x80x";
}

void tst_Records::recordedNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, recorded);

    const QString got = RecordedName(name);
    QCOMPARE(got, recorded);
    QByteArray back;
    const QByteArray text = got.toUtf8();
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            back += text[i];
        } else if (text.mid(i + 1, 1) == "\\") {
            back += '\\';
            ++i;
        } else {
            QCOMPARE(text.mid(i + 1, 1), QByteArray("x"));
            back += QByteArray::fromHex(text.mid(i + 2, 2));
            i += 3;
        }
    }
    QCOMPARE(back, name);
}

QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
