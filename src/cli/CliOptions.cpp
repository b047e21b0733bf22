#include "CliOptions.h"

#include <QCommandLineParser>
#include <QFile>

#include <cmath>

namespace {

constexpr double CONNECT_DELAY_S = 0.2; // READ_BOOT_INFO tries are 200 ms apart
constexpr int MAX_TRIES = 65535;

const char *const DESCRIPTION =
    "Replaces the application firmware of a board over Ethernet, as the Ostrelin window does:\n"
    "asks its bootloader for its version (READ_BOOT_INFO, 200 tries 200 ms apart), has it\n"
    "erase the application flash (ERASE_FLASH, 3 tries 5000 ms apart) and sends the HEX\n"
    "file's records in batches (PROGRAM_FLASH, 3 tries 500 ms apart). The file is read and\n"
    "validated before anything is sent.";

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
    "  READ_CRC without a CRC is reported (\"The board did not report a CRC: the upgrade is\n"
    "  not verified\") and the run still succeeds. --no-verify skips the check.\n"
    "\n"
    "  --json replaces the lines on standard output with one JSON object per line:\n"
    "    {\"event\":\"connected\",\"major\":1,\"minor\":0,\"version\":\"1:0\"}\n"
    "    {\"event\":\"erased\"}\n"
    "    {\"event\":\"progress\",\"records\":R,\"total\":T,\"bytes\":B,\"totalBytes\":N,\"percent\":P}\n"
    "      (each time the whole percentage changes, and for the last batch)\n"
    "  and one final event: \"upgraded\", \"verified\", \"jumped\" (status 0) or \"failed\" with\n"
    "  \"status\" and \"reason\". With --check the only event is \"checked\" or \"failed\".\n"
    "\n"
    "Exit status:\n"
    "  0  upgraded (verified unless --no-verify or the board reported no CRC; started with\n"
    "     --jump), or --check found the file good\n"
    "  1  usage error\n"
    "  2  the file cannot be read or is refused (nothing is sent)\n"
    "  3  the board did not answer READ_BOOT_INFO\n"
    "  4  ERASE_FLASH or PROGRAM_FLASH went unanswered\n"
    "  5  verification failed: another CRC, or no answer to READ_CRC; --compare: the\n"
    "     board's CRC differs from the file's\n"
    "  6  several boards: at least one failed (each board's status is in the summary)\n"
    "\n"
    "Several boards (--ip more than once, a range, --boards):\n"
    "  The file is validated once (a refused file contacts no board), then one ostrelin-cli\n"
    "  per board runs with the same options, at most --jobs at a time. Standard error shows\n"
    "  a live line per board on a terminal, otherwise a line per board event of note;\n"
    "  standard output gets a summary table (board, bootloader version, result, seconds,\n"
    "  CRC). --json: each board's events with a \"board\" field, then one \"summary\" event.\n"
    "  Ctrl-C or SIGTERM stops every board; unfinished ones are listed as interrupted (their\n"
    "  flash may be partly programmed: run again).\n"
    "\n"
    "--compare: \"connected\", then \"matches\" (status 0) or \"differs\" (status 5) with \"crc\"\n"
    "  (the board's) and \"fileCrc\". A 16-bit CRC can match by chance (1 in 65,536).\n";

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

// --ip (each value an address or a range) and --boards, in that order; the default board
// when neither is given.
bool ParseBoards(const QCommandLineParser &parser, const QCommandLineOption &ip, const QCommandLineOption &boards,
                 CliOptions &options, QString &message)
{
    QList<BoardAddress> list;
    const QStringList ips = parser.isSet(ip) || !parser.isSet(boards) ? parser.values(ip) : QStringList();
    for (const QString &value : ips) {
        if (!ParseIpArgument(value, options.port, list, message))
            return false;
    }
    if (parser.isSet(boards)) {
        const QString name = parser.value(boards);
        QString text;
        if (!ReadBoardsFile(name, text, message) || !ParseBoardsText(text, name, options.port, list, message))
            return false;
        if (list.size() == ips.size()) {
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

bool ParseJobs(const QCommandLineParser &parser, const QCommandLineOption &jobs, CliOptions &options,
               QString &message)
{
    if (!parser.isSet(jobs))
        return true;
    bool ok = false;
    const int n = parser.value(jobs).toInt(&ok);
    if (!ok || n < 1 || n > MAX_JOBS) {
        message = QString("--jobs %1: not a number of boards at a time (1..%2)").arg(parser.value(jobs)).arg(MAX_JOBS);
        return false;
    }
    options.jobs = n;
    return true;
}

} // namespace

CliParse ParseCliOptions(const QStringList &arguments, CliOptions &options, QString &message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(DESCRIPTION));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument("FILE.hex", "The Intel HEX firmware file.");

    const QCommandLineOption ip("ip",
                                "The board's IPv4 address (default 192.168.50.2); A.B.C.D-E is the boards D to E of "
                                "the last number. Several --ip upgrade several boards at once.",
                                "ADDRESS",
                                options.ip);
    const QCommandLineOption port("port", "The bootloader's UDP port (default 6234).", "N",
                                  QString::number(options.port));
    const QCommandLineOption connectTimeout(
        "connect-timeout",
        "How long to try to reach the board: SECONDS / 0.2 READ_BOOT_INFO tries, at least 1 "
        "(default 40, the window's 200 tries).",
        "SECONDS");
    const QCommandLineOption check("check",
                                   "Read and validate the file only, no network: records, data bytes, "
                                   "address ranges, and the start, length and CRC that READ_CRC would send.");
    const QCommandLineOption verify("verify", "After programming, ask the board for its CRC (READ_CRC) and "
                                              "compare it with the file's. This is the default.");
    const QCommandLineOption noVerify("no-verify", "Do not ask the board for its CRC after programming: success "
                                                   "then only means every batch was acknowledged.");
    const QCommandLineOption jump("jump", "After a successful upgrade (and verification), send JMP_TO_APP so "
                                          "the board starts its application without a power cycle.");
    const QCommandLineOption quiet("quiet", "Print only errors and the final lines.");
    const QCommandLineOption json("json", "One JSON object per line on standard output for each event, "
                                          "instead of the lines above.");
    const QCommandLineOption boards("boards",
                                    "Upgrade every board listed in FILE (- for standard input): one ADDRESS or "
                                    "ADDRESS:PORT a line, blank lines and # comments allowed. Adds to --ip.",
                                    "FILE");
    const QCommandLineOption jobs("jobs", "With several boards: at most N of them at a time (default: all, up to 64).",
                                  "N");
    const QCommandLineOption compare(
        "compare", "Erase and program nothing: ask the board for its version and its CRC of the file's range "
                   "(READ_CRC) and report whether it matches the file's. A 16-bit CRC can match by chance "
                   "(1 in 65,536).");
    for (const QCommandLineOption *o : {&ip, &port, &connectTimeout, &check, &verify, &noVerify, &jump, &quiet, &json,
                                        &boards, &jobs, &compare})
        parser.addOption(*o);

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

    options.check = parser.isSet(check);
    if (parser.isSet(verify) && parser.isSet(noVerify)) {
        message = QStringLiteral("--verify and --no-verify exclude each other");
        return CliParse::Error;
    }
    // A batch can be acknowledged by a late answer meant for an earlier one (the
    // protocol has no sequence numbers), so only the board's CRC proves the result.
    options.verify = !parser.isSet(noVerify) && !parser.isSet(check);
    options.jump = parser.isSet(jump);
    options.quiet = parser.isSet(quiet);
    options.json = parser.isSet(json);

    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        message = "no HEX file given";
        return CliParse::Error;
    }
    if (files.size() > 1) {
        message = QString("one HEX file only, not %1 ('%2')").arg(files.size()).arg(files.join("', '"));
        return CliParse::Error;
    }
    options.file = files.first();

    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue < 1 || portValue > 65535) {
        message = QString("--port %1: not a port number (1..65535)").arg(parser.value(port));
        return CliParse::Error;
    }
    options.port = static_cast<quint16>(portValue);

    if (!ParseBoards(parser, ip, boards, options, message) || !ParseJobs(parser, jobs, options, message))
        return CliParse::Error;
    options.compare = parser.isSet(compare);

    if (parser.isSet(connectTimeout)) {
        const double seconds = parser.value(connectTimeout).toDouble(&ok);
        if (!ok || !(seconds > 0.0) || seconds > MAX_TRIES * CONNECT_DELAY_S) {
            message = QString("--connect-timeout %1: not a number of seconds (more than 0, at most %2)")
                          .arg(parser.value(connectTimeout))
                          .arg(MAX_TRIES * CONNECT_DELAY_S);
            return CliParse::Error;
        }
        // Rounded, so that 0.6 s is 3 tries and not 2.9999 of them.
        const long tries = std::lround(seconds / CONNECT_DELAY_S);
        options.connectTries = static_cast<USHORT>(qBound(1L, tries, long(MAX_TRIES)));
    }

    if (options.compare && (options.check || options.jump)) {
        message = QString("--compare reads the board's CRC only; %1")
                      .arg(options.check ? "--check reads the file only" : "--jump follows an upgrade");
        return CliParse::Error;
    }
    if (options.check && (parser.isSet(verify) || options.jump)) {
        message = QString("--check reads the file only; %1 needs a board")
                      .arg(parser.isSet(verify) ? "--verify" : "--jump");
        return CliParse::Error;
    }
    return CliParse::Run;
}
