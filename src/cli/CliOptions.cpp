/*
 * Turns the parsed command line of a firmware verb into a CliOptions. Each group of options has
 * its own reader, and the readers are chained with && so that the first usage error stops the rest
 * and leaves its reason in message. The order of the chain matters: check is set before the flags
 * are read, the port before the boards, and the records before the serial options. The firmware
 * file and the --boards files are opened by the bytes the system gave for their names.
 */
#include "CliOptions.h"
#include "FirmwareFile.h"
#include "NumericOption.h"
#include "OptionValues.h"
#include "RecordOptions.h"
#include "StationOptions.h"

#include "BinaryReader.h"
#include "FlashLayout.h"
#include "Ipv4Address.h"
#include "NumberText.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// The READ_BOOT_INFO delay in seconds; --connect-timeout is divided by it to get a number of
// tries.
constexpr double CONNECT_DELAY_S = CommandTimings::ReadBootInfo.delayMs / 1000.0;
// Ceiling on connect tries, the largest value the USHORT tries field holds.
constexpr int MAX_TRIES = 65535;

// The tries and delays a user may set for a lossy link.
constexpr uint MIN_TRIES = 1;
// Bounds handed to ReadNumericOption for --program-tries, --erase-tries and their delays.
constexpr uint MAX_SET_TRIES = 1000;
constexpr uint MIN_DELAY_MS = 10;
constexpr uint MAX_DELAY_MS = 60000;

bool ReadFlags(const OptionValues &parser, CliOptions &options, QString &message)
{
    // Both flags together are refused rather than letting one of them win.
    if (parser.isSet("verify") && parser.isSet("no-verify")) {
        message = QStringLiteral("--verify and --no-verify exclude each other");
        return false;
    }
    // A batch can be acknowledged by a late answer meant for an earlier one (the
    // protocol has no sequence numbers), so only the board's CRC proves the result.
    options.verify = !parser.isSet("no-verify") && !options.check;
    options.jump = parser.isSet("jump");
    options.skipCurrent = parser.isSet("skip-current");
    options.quiet = parser.isSet("quiet");
    options.json = parser.isSet("json");
    return true;
}

bool ReadFile(const OptionValues &parser, CliOptions &options, QString &message)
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
    // The raw bytes of the same single positional argument, kept beside its decoded text.
    options.fileName = parser.positionalBytes().first();
    return true;
}

// By the name's own bytes: decoded text would lose those not valid in the locale.
bool ReadBoardsFile(const QString &name, const QByteArray &path, QString &text, QString &message)
{
    QFile file;
    // Standard input needs no open; any other name is opened by its bytes, close-on-exec.
    const int fd = name == STANDARD_INPUT ? -1 : ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // errno is saved at once, before any QFile call can change it; it is reported only when the
    // open failed.
    const int error = errno;
    const bool opened = name == STANDARD_INPUT ? file.open(stdin, QIODevice::ReadOnly)
                                               : fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    // A read that fails partway is also reported as unreadable, not taken as a shorter list.
    if (!opened || file.error() != QFileDevice::NoError) {
        message = QString("--boards %1: cannot read: %2")
                      .arg(name, fd < 0 && name != STANDARD_INPUT ? QString::fromLocal8Bit(std::strerror(error))
                                                                  : file.errorString());
        return false;
    }
    text = QString::fromUtf8(bytes);
    return true;
}

// --ip (each value an address or a range) and every --boards file, in that order; the
// default board when neither is given. Every address strictly dotted decimal: a lenient
// reading takes 127.0.0.010 for 127.0.0.8 and flashes another board.
bool ReadBoards(const OptionValues &parser, CliOptions &options, QString &message)
{
    QList<BoardAddress> list;
    const QStringList files = parser.values("boards");
    const QList<QByteArray> paths = parser.allBytes("boards");
    // --ip wins. With neither option the default address is the one board, and with only --boards,
    // --ip adds no address.
    const QStringList ips = parser.isSet("ip") ? parser.values("ip") : files.isEmpty() ? QStringList{options.ip} : QStringList();
    for (const QString &value : ips) {
        if (!ParseIpArgument(value, options.port, list, message))
            return false;
    }
    // Standard input feeds one reader only: two "--boards -", or "--boards -" with the firmware
    // file "-", are refused.
    if (files.count(STANDARD_INPUT) > 1 || (files.contains(STANDARD_INPUT) && options.file == STANDARD_INPUT)) {
        message = files.count(STANDARD_INPUT) > 1 ? "--boards - given twice: standard input can be read once"
                                                  : "--boards - and the file - both read standard input";
        return false;
    }
    for (int i = 0; i < files.size(); ++i) {
        const QString &name = files[i];
        QString text;
        const int before = list.size();
        if (!ReadBoardsFile(name, paths[i], text, message) || !ParseBoardsText(text, name, options.port, list, message))
            return false;
        // A file that parses but adds no board is refused.
        if (list.size() == before) {
            message = QString("--boards %1: no board in it").arg(name);
            return false;
        }
    }
    if (!CheckDistinct(list, message))
        return false;
    options.boards = list;
    // The single-board fields take the first board's address and port.
    options.ip = list.first().ip;
    options.port = list.first().port;
    return true;
}

bool ReadAddress(const OptionValues &parser, CliOptions &options, QString &message)
{
    // The port is read first because ParseIpArgument and ParseBoardsText are given options.port.
    return ReadNumericOption(parser, "port", 1, 65535, "a port number", options.port, message)
           && ReadBoards(parser, options, message)
           && ReadNumericOption(parser, "jobs", 1, MAX_JOBS, "a number of boards at a time", options.jobs, message);
}

bool ReadConnectTimeout(const OptionValues &parser, CliOptions &options, QString &message)
{
    if (!parser.isSet("connect-timeout"))
        return true;
    const std::optional<double> read = ParseDecimalNumber(parser.value("connect-timeout").toStdString());
    const double seconds = read.value_or(0.0);
    // !(seconds > 0.0) also rejects a NaN; the upper bound keeps the rounded tries within
    // MAX_TRIES.
    if (!read || !(seconds > 0.0) || seconds > MAX_TRIES * CONNECT_DELAY_S) {
        message = QString("--connect-timeout %1: not a number of seconds (more than 0, at most %2)")
                      .arg(parser.value("connect-timeout"))
                      .arg(MAX_TRIES * CONNECT_DELAY_S);
        return false;
    }
    // Rounded, so that 0.6 s is 3 tries and not 2.9999 of them.
    const long tries = std::lround(seconds / CONNECT_DELAY_S);
    // A timeout under half the delay rounds to 0 tries; qBound lifts it to 1.
    options.connect.tries = static_cast<USHORT>(qBound(1L, tries, long(MAX_TRIES)));
    return true;
}

bool ReadSha256(const OptionValues &parser, CliOptions &options, QString &message)
{
    const QStringList values = parser.values("sha256");
    if (values.isEmpty())
        return true;
    if (values.size() > 1) {
        message = "--sha256 given twice: a file has one digest";
        return false;
    }
    // Upper-case digits are accepted and the digest is stored lower-case.
    const QString digest = values.first().toLower();
    static const QRegularExpression hex64("^[0-9a-f]{64}$");
    if (!hex64.match(digest).hasMatch()) {
        message = QString("--sha256 %1: not a SHA-256 digest (64 hexadecimal digits)").arg(values.first());
        return false;
    }
    options.sha256 = digest.toStdString();
    return true;
}

bool ReadTimings(const OptionValues &parser, CliOptions &options, QString &message)
{
    const char *const tries = "a number of tries";
    const char *const delay = "a delay in ms";
    // Each call shares the parser and message, and the chain stops at the first option that fails.
    const auto read = [&](const char *name, uint low, uint high, const char *what, auto &value) {
        return ReadNumericOption(parser, name, low, high, what, value, message);
    };
    return read("program-tries", MIN_TRIES, MAX_SET_TRIES, tries, options.program.tries)
           && read("program-delay", MIN_DELAY_MS, MAX_DELAY_MS, delay, options.program.delayMs)
           && read("erase-tries", MIN_TRIES, MAX_SET_TRIES, tries, options.erase.tries)
           && read("erase-delay", MIN_DELAY_MS, MAX_DELAY_MS, delay, options.erase.delayMs)
           && read("attempts", 1, MAX_ATTEMPTS, "a number of attempts", options.attempts)
           && read("crc-slices", 1, MAX_CRC_SLICES, "a number of slices", options.crcSlices);
}

// The address of a raw binary's first byte: 0x and hexadecimal digits, or decimal digits.
std::optional<std::uint32_t> ParseBase(const QString &text)
{
    // Because the ceiling is 0xFFFFFFFF, the narrowing cast below loses nothing.
    const std::optional<std::uint64_t> value = ParseUnsignedText(text.toStdString(), 0xFFFFFFFFu);
    return value ? std::optional<std::uint32_t>(std::uint32_t(*value)) : std::nullopt;
}

bool ReadFormat(const OptionValues &parser, CliOptions &options, QString &message)
{
    FormatChoice choice;
    const QString format = parser.value("format");
    if (parser.isSet("format")) {
        choice.forced = FormatByName(format.toStdString());
        if (!choice.forced) {
            message = QString("--format %1: not a firmware format (hex, elf, srec or bin)").arg(format);
            return false;
        }
    }
    if (parser.isSet("base")) {
        const QString base = parser.value("base");
        choice.base = ParseBase(base);
        if (!choice.base) {
            message = QString("--base %1: not an address (hexadecimal with 0x, or decimal)").arg(base);
            return false;
        }
        if (!BaseInFlash(*choice.base)) {
            // The range shown is inclusive: its last address is base plus size minus one.
            message = QString("--base %1: not in the application flash (%2)")
                          .arg(base, QString::asprintf("0x%08X-0x%08X", unsigned(FLASH_IMAGE_BASE),
                                                       unsigned(FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE - 1)));
            return false;
        }
        // --base with no --format passes here; only a forced format other than bin conflicts with
        // it.
        if (choice.forced && *choice.forced != FirmwareFormat::Binary) {
            message = QString("--base is for a raw binary; --format %1 takes the addresses from the file").arg(format);
            return false;
        }
    }
    // Compared as an optional, this is false when no format was forced.
    if (choice.forced == FirmwareFormat::Binary && !choice.base) {
        message = "--format bin needs --base ADDRESS: a raw binary holds no addresses";
        return false;
    }
    options.firmwareFormat = choice;
    return true;
}

} // namespace

std::string LocalPath(const CliOptions &options)
{
    // Falls back to encoding the decoded text when fileName is empty.
    return (options.fileName.isEmpty() ? QFile::encodeName(options.file) : options.fileName).toStdString();
}

bool ReadCliOptions(const OptionValues &parser, FileVerb verb, CliOptions &options, QString &message)
{
    // Set before ReadFlags runs, since ReadFlags reads options.check.
    options.check = verb == FileVerb::Check;
    options.compare = verb == FileVerb::Compare;
    options.verbose = parser.count("verbose");
    // The serial options are told whether a record database was named, so the records are read
    // before them.
    return ReadFlags(parser, options, message) && ReadFile(parser, options, message)
           && ReadAddress(parser, options, message) && ReadConnectTimeout(parser, options, message)
           && ReadTimings(parser, options, message) && ReadSha256(parser, options, message)
           && ReadFormat(parser, options, message) && ReadRecordOptions(parser, options.records, message)
           && ReadSerialOptions(parser, !options.records.db.isEmpty(), options.serials, message)
           && ReadStationOptions(parser, verb == FileVerb::Station, options.station, message);
}
