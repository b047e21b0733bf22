#include "CliOptions.h"
#include "FirmwareFile.h"
#include "NumericOption.h"
#include "OstrelinVersion.h"
#include "RecordOptions.h"
#include "ScanOptions.h"
#include "StationOptions.h"

#include "Ipv4Address.h"
#include "NumberText.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <vector>

namespace {

constexpr double CONNECT_DELAY_S = CommandTimings::ReadBootInfo.delayMs / 1000.0;
constexpr int MAX_TRIES = 65535;

// The tries and delays a user may set for a lossy link.
constexpr uint MIN_TRIES = 1;
constexpr uint MAX_SET_TRIES = 1000;
constexpr uint MIN_DELAY_MS = 10;
constexpr uint MAX_DELAY_MS = 60000;

// Every option ostrelin-cli takes, with its help text.
struct OptionSet
{
    QCommandLineOption ip, port, connectTimeout, check, verify, noVerify, jump, quiet, json;
    QCommandLineOption programTries, programDelay, eraseTries, eraseDelay;
    QCommandLineOption boards, jobs, compare, sha256, attempts, skipCurrent, crcSlices;
};

OptionSet MakeOptions(const CliOptions &defaults)
{
    return OptionSet{
        {"ip",
         "The board's IPv4 address, dotted decimal without leading zeros (default 192.168.50.2); A.B.C.D-E is "
         "the boards D to E of the last number. Several --ip upgrade several boards at once.",
         "ADDRESS", defaults.ip},
        {"port", QString("The bootloader's UDP port (default %1).").arg(DEFAULT_BOOTLOADER_PORT), "N",
         QString::number(defaults.port)},
        {"connect-timeout",
         "How long to try to reach the board: SECONDS / 0.2 READ_BOOT_INFO tries, at least 1 "
         "(default 40, the window's 200 tries).",
         "SECONDS"},
        {"check", "Read and validate the file only, no network: records, data bytes, "
                  "address ranges, and the start, length and CRC that READ_CRC would send."},
        {"verify", "After programming, ask the board for its CRC (READ_CRC) and "
                   "compare it with the file's. This is the default."},
        {"no-verify", "Do not ask the board for its CRC after programming: success "
                      "then only means every batch was acknowledged."},
        {"jump", "After a successful upgrade (and verification), send JMP_TO_APP so the board starts its "
                 "application without a power cycle (\"Power Cycle the board\" is then not printed)."},
        {"quiet", "Print only errors and the final lines."},
        {"json", "One JSON object per line on standard output for each event, instead of the lines above."},
        {"program-tries", "PROGRAM_FLASH tries per batch, 1..1000 (default 3); raise it for a lossy link.", "N",
         QString::number(defaults.program.tries)},
        {"program-delay", "Milliseconds between PROGRAM_FLASH tries, 10..60000 (default 500).", "MS",
         QString::number(defaults.program.delayMs)},
        {"erase-tries", "ERASE_FLASH tries, 1..1000 (default 3).", "N", QString::number(defaults.erase.tries)},
        {"erase-delay", "Milliseconds between ERASE_FLASH tries, 10..60000 (default 5000).", "MS",
         QString::number(defaults.erase.delayMs)},
        {"boards",
         "Upgrade every board listed in FILE (- for standard input): one ADDRESS or ADDRESS:PORT a line, blank "
         "lines and # comments allowed. Adds to --ip; several --boards add up.",
         "FILE"},
        {"jobs", "With several boards: at most N of them at a time (default: all, up to 64).", "N"},
        {"compare", "Erase and program nothing: ask the board for its version and its CRC of the file's range "
                    "(READ_CRC) and report whether it matches the file's, in slices as well as whole (--crc-slices)."},
        {"sha256",
         "The file's SHA-256 (64 hexadecimal digits): a file with another digest is refused (exit 2) and nothing "
         "is sent.",
         "HEX"},
        {"attempts",
         "Run the whole upgrade up to N times, 1..10 (default 1): a run that fails at the board (no answer, a "
         "failed verification) starts again from READ_BOOT_INFO. A usage error, a refused file, a lost record "
         "and a stop are never run again.",
         "N"},
        {"skip-current",
         "Compare first: ask the board for its CRC of the file's range (READ_CRC, as compare does). A board that "
         "holds the file already is neither erased nor programmed (\"unchanged\", exit 0; with --jump it is "
         "started); any other is upgraded in the same session."},
        {"crc-slices",
         QString("After the CRC of the file's whole range, ask the board for the CRC of each of N slices of it "
                 "(READ_CRC each, slices of at least %1 bytes), 1..%2 (default %3: a board whose flash differs "
                 "passes with a chance of 2^-64, not 1 in 65,536); 1 asks the whole range only. For the "
                 "verification, compare and --skip-current alike.")
             .arg(MIN_CRC_SLICE_BYTES)
             .arg(MAX_CRC_SLICES)
             .arg(DEFAULT_CRC_SLICES),
         "N"},
    };
}

std::vector<const QCommandLineOption *> All(const OptionSet &o)
{
    return {&o.ip,    &o.port,    &o.connectTimeout, &o.check,        &o.verify,     &o.noVerify,   &o.jump,
            &o.quiet, &o.json,    &o.programTries,   &o.programDelay, &o.eraseTries, &o.eraseDelay, &o.boards,
            &o.jobs,  &o.compare, &o.sha256,         &o.attempts,     &o.skipCurrent, &o.crcSlices};
}

bool ReadFlags(const QCommandLineParser &parser, const OptionSet &o, CliOptions &options, QString &message)
{
    options.check = parser.isSet(o.check);
    if (parser.isSet(o.verify) && parser.isSet(o.noVerify)) {
        message = QStringLiteral("--verify and --no-verify exclude each other");
        return false;
    }
    // A batch can be acknowledged by a late answer meant for an earlier one (the
    // protocol has no sequence numbers), so only the board's CRC proves the result.
    options.verify = !parser.isSet(o.noVerify) && !parser.isSet(o.check);
    options.jump = parser.isSet(o.jump);
    options.skipCurrent = parser.isSet(o.skipCurrent);
    options.quiet = parser.isSet(o.quiet);
    options.json = parser.isSet(o.json);
    return true;
}

bool ReadFile(const QCommandLineParser &parser, CliOptions &options, QString &message)
{
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        message = "no HEX file given";
        return false;
    }
    if (files.size() > 1) {
        message = QString("one HEX file only, not %1 ('%2')").arg(files.size()).arg(files.join("', '"));
        return false;
    }
    options.file = files.first();
    return true;
}

bool ReadBoardsFile(const QString &name, QString &text, QString &message)
{
    QFile file(name);
    const bool opened = name == "-" ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    if (!opened || file.error() != QFileDevice::NoError) {
        message = QString("--boards %1: cannot read: %2").arg(name, file.errorString());
        return false;
    }
    text = QString::fromUtf8(bytes);
    return true;
}

// --ip (each value an address or a range) and every --boards file, in that order; the
// default board when neither is given. Every address strictly dotted decimal: a lenient
// reading takes 127.0.0.010 for 127.0.0.8 and flashes another board.
bool ReadBoards(const QCommandLineParser &parser, const OptionSet &o, CliOptions &options, QString &message)
{
    QList<BoardAddress> list;
    const QStringList files = parser.values(o.boards);
    const QStringList ips = parser.isSet(o.ip) || files.isEmpty() ? parser.values(o.ip) : QStringList();
    for (const QString &value : ips) {
        if (!ParseIpArgument(value, options.port, list, message))
            return false;
    }
    if (files.count(STANDARD_INPUT) > 1 || (files.contains(STANDARD_INPUT) && options.file == STANDARD_INPUT)) {
        message = files.count(STANDARD_INPUT) > 1 ? "--boards - given twice: standard input can be read once"
                                                  : "--boards - and the file - both read standard input";
        return false;
    }
    for (const QString &name : files) {
        QString text;
        const int before = list.size();
        if (!ReadBoardsFile(name, text, message) || !ParseBoardsText(text, name, options.port, list, message))
            return false;
        if (list.size() == before) {
            message = QString("--boards %1: no board in it").arg(name);
            return false;
        }
    }
    if (!CheckDistinct(list, message))
        return false;
    options.boards = list;
    options.ip = list.first().ip;
    options.port = list.first().port;
    return true;
}

bool ReadAddress(const QCommandLineParser &parser, const OptionSet &o, CliOptions &options, QString &message)
{
    return ReadNumericOption(parser, "port", 1, 65535, "a port number", options.port, message)
           && ReadBoards(parser, o, options, message)
           && ReadNumericOption(parser, "jobs", 1, MAX_JOBS, "a number of boards at a time", options.jobs, message);
}

bool ReadConnectTimeout(const QCommandLineParser &parser, const OptionSet &o, CliOptions &options, QString &message)
{
    if (!parser.isSet(o.connectTimeout))
        return true;
    const std::optional<double> read = ParseDecimalNumber(parser.value(o.connectTimeout).toStdString());
    const double seconds = read.value_or(0.0);
    if (!read || !(seconds > 0.0) || seconds > MAX_TRIES * CONNECT_DELAY_S) {
        message = QString("--connect-timeout %1: not a number of seconds (more than 0, at most %2)")
                      .arg(parser.value(o.connectTimeout))
                      .arg(MAX_TRIES * CONNECT_DELAY_S);
        return false;
    }
    // Rounded, so that 0.6 s is 3 tries and not 2.9999 of them.
    const long tries = std::lround(seconds / CONNECT_DELAY_S);
    options.connect.tries = static_cast<USHORT>(qBound(1L, tries, long(MAX_TRIES)));
    return true;
}

bool ReadSha256(const QCommandLineParser &parser, const OptionSet &o, CliOptions &options, QString &message)
{
    const QStringList values = parser.values(o.sha256);
    if (values.isEmpty())
        return true;
    if (values.size() > 1) {
        message = "--sha256 given twice: a file has one digest";
        return false;
    }
    const QString digest = values.first().toLower();
    static const QRegularExpression hex64("^[0-9a-f]{64}$");
    if (!hex64.match(digest).hasMatch()) {
        message = QString("--sha256 %1: not a SHA-256 digest (64 hexadecimal digits)").arg(values.first());
        return false;
    }
    options.sha256 = digest.toStdString();
    return true;
}

bool ReadTimings(const QCommandLineParser &parser, const OptionSet &o, CliOptions &options, QString &message)
{
    const char *const tries = "a number of tries";
    const char *const delay = "a delay in ms";
    const auto read = [&](const QCommandLineOption &option, uint low, uint high, const char *what, auto &value) {
        return ReadNumericOption(parser, option.names().first(), low, high, what, value, message);
    };
    return read(o.programTries, MIN_TRIES, MAX_SET_TRIES, tries, options.program.tries)
           && read(o.programDelay, MIN_DELAY_MS, MAX_DELAY_MS, delay, options.program.delayMs)
           && read(o.eraseTries, MIN_TRIES, MAX_SET_TRIES, tries, options.erase.tries)
           && read(o.eraseDelay, MIN_DELAY_MS, MAX_DELAY_MS, delay, options.erase.delayMs)
           && read(o.attempts, 1, MAX_ATTEMPTS, "a number of attempts", options.attempts)
           && read(o.crcSlices, 1, MAX_CRC_SLICES, "a number of slices", options.crcSlices);
}

} // namespace

std::string LocalPath(const CliOptions &options)
{
    return (options.fileName.isEmpty() ? QFile::encodeName(options.file) : options.fileName).toStdString();
}

QList<QCommandLineOption> CliOptionList()
{
    const OptionSet o = MakeOptions(CliOptions{});
    QList<QCommandLineOption> list;
    for (const QCommandLineOption *each : All(o))
        list << *each;
    return list + ScanOptionList() + RecordOptionList() + StationOptionList();
}

QStringList ValueOptions()
{
    const OptionSet o = MakeOptions(CliOptions{});
    QStringList names;
    for (const QCommandLineOption *each : All(o)) {
        if (!each->valueName().isEmpty())
            names << "--" + each->names().first();
    }
    return names;
}

CliParse ParseCliOptions(const QStringList &arguments, CliOptions &options, QString &message, bool station)
{
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument("FILE.hex", "The Intel HEX firmware file; - reads it from standard input.");
    const OptionSet o = MakeOptions(options);
    for (const QCommandLineOption *each : All(o))
        parser.addOption(*each);
    AddScanOptions(parser);
    AddRecordOptions(parser);
    AddStationOptions(parser);

    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return CliParse::Error;
    }
    if (parser.isSet(help)) {
        message.clear(); // the verbs' list, which the caller has
        return CliParse::Help;
    }
    if (parser.isSet(version)) {
        message = QStringLiteral("ostrelin-cli ") + QString::fromLatin1(OSTRELIN_VERSION) + '\n';
        return CliParse::Version;
    }
    if (ScanAsked(parser))
        return ReadStationOptions(parser, false, options.station, message)
                       && ReadScanOptions(parser, options.scan, message)
                   ? CliParse::Run
                   : CliParse::Error;

    if (!ReadFlags(parser, o, options, message) || !ReadFile(parser, options, message)
        || !ReadAddress(parser, o, options, message) || !ReadConnectTimeout(parser, o, options, message)
        || !ReadTimings(parser, o, options, message) || !ReadSha256(parser, o, options, message)
        || !ReadRecordOptions(parser, options.records, message)
        || !ReadStationOptions(parser, station, options.station, message))
        return CliParse::Error;
    options.compare = parser.isSet(o.compare);
    // An upgrade's own options: the first one given, and what it does.
    const std::pair<QString, QString> upgradeOnly =
        options.jump               ? std::pair{"--jump", "follows an upgrade"}
        : options.skipCurrent      ? std::pair{"--skip-current", "comes before an upgrade"}
        : parser.isSet(o.attempts) ? std::pair{"--attempts", "repeats an upgrade"}
                                   : std::pair{"", ""};
    if (options.compare && (options.check || !upgradeOnly.first.isEmpty())) {
        message =
            QString("--compare reads the board's CRC only; %1")
                .arg(options.check ? "--check reads the file only" : upgradeOnly.first + " " + upgradeOnly.second);
        return CliParse::Error;
    }
    if (options.check && (parser.isSet(o.verify) || !upgradeOnly.first.isEmpty())) {
        message = QString("--check reads the file only; %1 needs a board")
                      .arg(parser.isSet(o.verify) ? "--verify" : upgradeOnly.first);
        return CliParse::Error;
    }
    return CliParse::Run;
}
