#include "CliOptions.h"
#include "FirmwareFile.h"
#include "NumericOption.h"
#include "OstrelinVersion.h"
#include "ScanOptions.h"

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

const char *const DESCRIPTION =
    "Replaces the application firmware of a board over Ethernet, as the Ostrelin window does:\n"
    "asks its bootloader for its version (READ_BOOT_INFO, 200 tries 200 ms apart), has it\n"
    "erase the application flash (ERASE_FLASH, 3 tries 5000 ms apart) and sends the HEX\n"
    "file's records in batches (PROGRAM_FLASH, 3 tries 500 ms apart). The file is read and\n"
    "validated before anything is sent. On a lossy link, raise the tries with --program-tries\n"
    "and --erase-tries.";

const char *const EPILOGUE =
    "\n"
    "Output:\n"
    "  Standard output gets the window's lines (\"Conected to Bootloader ver info MAJOR:MINOR\",\n"
    "  \"Erasing flash...\", \"Flash erased, starting firmware download...\",\n"
    "  \"FIRMWARE SUCCESSFULLY UPGRADED\", \"Power Cycle the board\", \"Unable to connect to the\n"
    "  board\", \"Something went wrong in firmware upgrade process\") and the outcome of\n"
    "  --verify and --jump. Standard error gets the progress (one live line on a terminal,\n"
    "  otherwise a line at each phase and at most every 2 s) and errors, each starting with\n"
    "  \"ostrelin-cli: error: \".\n"
    "\n"
    "  Verification (the default): after programming, the board's CRC of the programmed\n"
    "  range (READ_CRC, 3 tries 2000 ms apart) is compared with the file's, so that success\n"
    "  is never reported for a board that holds something else. A board that answers\n"
    "  READ_CRC without a CRC fails the run (exit 5, \"FIRMWARE NOT VERIFIED: the board did\n"
    "  not report a CRC (use --no-verify for a board that cannot)\"). --no-verify skips the\n"
    "  check.\n"
    "\n"
    "  With --json, standard output gets one JSON object per line instead of the lines:\n"
    "\n"
    "    {\"event\":\"connected\",\"major\":1,\"minor\":0,\"version\":\"1:0\"}\n"
    "\n"
    "    {\"event\":\"erased\"}\n"
    "\n"
    "    {\"event\":\"progress\",\"records\":R,\"total\":T,\"bytes\":B,\"totalBytes\":N,\"percent\":P}\n"
    "\n"
    "  (each time the whole percentage changes, for the last batch, and at least once a\n"
    "  second while the figures move)\n"
    "\n"
    "    {\"event\":\"verifying\",\"start\":S,\"length\":L,\"fileCrc\":C}\n"
    "\n"
    "  (when READ_CRC is sent, unless --no-verify) and one final event: \"upgraded\",\n"
    "  \"verified\", \"jumped\" (status 0), \"failed\" with \"status\" and \"reason\", or\n"
    "  \"interrupted\" with \"status\". With --check the only event is \"checked\" or \"failed\".\n"
    "\n"
    "  SIGINT, SIGTERM and SIGHUP stop the run: nothing more is sent, and it ends with\n"
    "  \"interrupted: the board may be partly programmed; run it again\". Copies within 2 s\n"
    "  of the first (a wrapper's and its group's) are the same stop; a later one forces\n"
    "  the exit.\n"
    "\n"
    "Exit status:\n"
    "  0  upgraded (verified unless --no-verify; started with --jump), or --check found the\n"
    "     file good\n"
    "  1  usage error\n"
    "  2  the file cannot be read or is refused (nothing is sent)\n"
    "  3  the board did not answer READ_BOOT_INFO\n"
    "  4  ERASE_FLASH or PROGRAM_FLASH went unanswered\n"
    "  5  verification failed: another CRC, no CRC in the answer, or no answer to READ_CRC;\n"
    "     --compare: the board's CRC differs from the file's\n"
    "  6  several boards: at least one failed (each board's status is in the summary)\n"
    "  7  a record (--report, --junit) could not be written; at the start, before anything\n"
    "     is sent, or after a board's end (a fleet then starts no further board)\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT, SIGTERM; the board may be partly programmed\n"
    "\n"
    "Several boards (--ip more than once, a range, --boards):\n"
    "  The file is validated once (a refused file contacts no board), then one ostrelin-cli\n"
    "  per board runs with the same options, at most --jobs at a time. Standard error shows\n"
    "  a live line per board on a terminal, otherwise a line per board event of note;\n"
    "  standard output gets a summary table (board, bootloader version, seconds, CRC,\n"
    "  result). With --json: each board's events with a \"board\" field, then one \"summary\"\n"
    "  event. Ctrl-C or SIGTERM stops every board; unfinished ones are listed as interrupted\n"
    "  (their flash may be partly programmed: run again).\n"
    "\n"
    "  With --compare: \"connected\", then \"matches\" (status 0) or \"differs\" (status 5)\n"
    "  with \"crc\" (the board's) and \"fileCrc\". A 16-bit CRC can match by chance\n"
    "  (1 in 65,536).\n";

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
    QCommandLineOption boards, jobs, compare, sha256;
};

OptionSet MakeOptions(const CliOptions &defaults)
{
    return OptionSet{
        {"ip",
         "The board's IPv4 address, dotted decimal without leading zeros (default 192.168.50.2); A.B.C.D-E is "
         "the boards D to E of the last number. Several --ip upgrade several boards at once.",
         "ADDRESS", defaults.ip},
        {"port", "The bootloader's UDP port (default 6234).", "N", QString::number(defaults.port)},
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
                    "(READ_CRC) and report whether it matches the file's. A 16-bit CRC can match by chance "
                    "(1 in 65,536)."},
        {"sha256",
         "The file's SHA-256 (64 hexadecimal digits): a file with another digest is refused (exit 2) and nothing "
         "is sent.",
         "HEX"},
    };
}

std::vector<const QCommandLineOption *> All(const OptionSet &o)
{
    return {&o.ip,         &o.port,   &o.connectTimeout, &o.check,        &o.verify,       &o.noVerify,
            &o.jump,       &o.quiet,  &o.json,           &o.programTries, &o.programDelay, &o.eraseTries,
            &o.eraseDelay, &o.boards, &o.jobs,           &o.compare,      &o.sha256};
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
    const auto read = [&](const QCommandLineOption &option, uint low, uint high, const char *what, USHORT &value) {
        return ReadNumericOption(parser, option.names().first(), low, high, what, value, message);
    };
    return read(o.programTries, MIN_TRIES, MAX_SET_TRIES, tries, options.program.tries)
           && read(o.programDelay, MIN_DELAY_MS, MAX_DELAY_MS, delay, options.program.delayMs)
           && read(o.eraseTries, MIN_TRIES, MAX_SET_TRIES, tries, options.erase.tries)
           && read(o.eraseDelay, MIN_DELAY_MS, MAX_DELAY_MS, delay, options.erase.delayMs);
}

} // namespace

std::string LocalPath(const CliOptions &options)
{
    return (options.fileName.isEmpty() ? QFile::encodeName(options.file) : options.fileName).toStdString();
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

CliParse ParseCliOptions(const QStringList &arguments, CliOptions &options, QString &message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(DESCRIPTION));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument("FILE.hex", "The Intel HEX firmware file; - reads it from standard input.");
    const OptionSet o = MakeOptions(options);
    for (const QCommandLineOption *each : All(o))
        parser.addOption(*each);
    AddScanOptions(parser);
    AddRecordOptions(parser);

    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return CliParse::Error;
    }
    if (parser.isSet(help)) {
        message = parser.helpText() + QString::fromLatin1(EPILOGUE);
        return CliParse::Help;
    }
    if (parser.isSet(version)) {
        message = QStringLiteral("ostrelin-cli ") + QString::fromLatin1(OSTRELIN_VERSION) + '\n';
        return CliParse::Version;
    }
    if (ScanAsked(parser))
        return ReadScanOptions(parser, options.scan, message) ? CliParse::Run : CliParse::Error;

    if (!ReadFlags(parser, o, options, message) || !ReadFile(parser, options, message)
        || !ReadAddress(parser, o, options, message) || !ReadConnectTimeout(parser, o, options, message)
        || !ReadTimings(parser, o, options, message) || !ReadSha256(parser, o, options, message)
        || !ReadRecordOptions(parser, options.records, message))
        return CliParse::Error;
    options.compare = parser.isSet(o.compare);
    if (options.compare && (options.check || options.jump)) {
        message = QString("--compare reads the board's CRC only; %1")
                      .arg(options.check ? "--check reads the file only" : "--jump follows an upgrade");
        return CliParse::Error;
    }
    if (options.check && (parser.isSet(o.verify) || options.jump)) {
        message = QString("--check reads the file only; %1 needs a board")
                      .arg(parser.isSet(o.verify) ? "--verify" : "--jump");
        return CliParse::Error;
    }
    return CliParse::Run;
}
