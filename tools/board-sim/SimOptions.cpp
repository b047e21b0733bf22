/*
 * Turns the simulator's command line into SimOptions. QCommandLineParser declares every option
 * with its default, then each value is checked in turn and stored, and the first bad one returns
 * Error with a one-line message naming the option and its value. Addresses and ranges go through
 * ParseIpArgument, numbers through the strict NumberText readers, and an --image file becomes
 * binary HEX records checked by SplitRecords. BoardConfigFor then derives each board's
 * configuration from the parsed options, and BoardFilePath gives each board of a range its own log
 * and dump name.
 */
#include "SimOptions.h"
#include "BoardList.h"
#include "OstrelinVersion.h"

#include "NumberText.h"

#include <QCommandLineParser>
#include <QFile>

#include <algorithm>
#include <limits>

namespace {

// Numbers as strictly as ostrelin-cli reads them: digits only, no sign or spaces.
bool ParseProbability(const QString &text, double &value)
{
    // A refused text leaves value at -1.0; an accepted one above 1.0 is stored but returns false,
    // so true needs both the reader and the upper bound to agree: "0.25" passes, "1.5" does not.
    const std::optional<double> read = ParseDecimalNumber(text.toStdString());
    value = read.value_or(-1.0);
    return read && value <= 1.0;
}

bool ParseCount(const QString &text, long long max, long long &value)
{
    // Reads a number between 0 and max; on failure value is 0, so callers must test the result,
    // not the value.
    const std::optional<std::uint64_t> read = ParseBoundedNumber(text.toStdString(), 0, std::uint64_t(max));
    value = read ? static_cast<long long>(*read) : 0;
    return read.has_value();
}

// An address or a range of the last number, read as ostrelin-cli reads a fleet's --ip.
bool ParseBoards(const QString &option, const QString &text, std::vector<QHostAddress> &boards, QString &error)
{
    QList<BoardAddress> list;
    // Position 0 is passed to ParseIpArgument as it stands; its messages name --ip, so any "--ip "
    // in them is rewritten to the option actually read, such as "--fault-board ".
    if (!ParseIpArgument(text, 0, list, error)) {
        error.replace(QLatin1String("--ip "), "--" + option + ' ');
        return false;
    }
    for (const BoardAddress &board : list)
        boards.emplace_back(board.ip);
    return true;
}

// An Intel HEX file's records in the binary form PROGRAM_FLASH carries them; false with
// the reason for a file that cannot be read or holds anything else.
bool ReadImage(const QString &path, std::vector<std::uint8_t> &records, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read: " + file.errorString();
        return false;
    }
    records.clear();
    int number = 0;
    // The file is read whole and split on newlines; number counts every line, empty ones too, so a
    // message names the file's own line.
    for (const QByteArray &raw : file.readAll().split('\n')) {
        ++number;
        // trimmed also drops the carriage return of a CRLF line.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // fromHex skips characters that are not hex digits, so comparing twice the byte count with
        // the text after ':' catches any stray character or odd count of digits; five bytes is the
        // shortest Intel HEX record: count, two address bytes, type and checksum.
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        if (!line.startsWith(':') || bytes.size() * 2 != line.size() - 1 || bytes.size() < 5) {
            error = QString("line %1 is not an Intel HEX record").arg(number);
            return false;
        }
        // Each record's bytes, without the colon, are appended in file order to form the binary
        // stream.
        records.insert(records.end(), bytes.begin(), bytes.end());
    }
    std::vector<BinaryRecord> split;
    std::string why;
    // Only SplitRecords' verdict and reason are used; the split records themselves are dropped.
    if (!SplitRecords(records.data(), records.size(), split, why)) {
        error = QString("not a HEX file (%1)").arg(QString::fromStdString(why));
        return false;
    }
    return true;
}

bool Contains(const std::vector<QHostAddress> &list, const QHostAddress &address)
{
    return std::find(list.begin(), list.end(), address) != list.end();
}

} // namespace

ParseResult ParseSimOptions(const QStringList &arguments, SimOptions &options, QString &message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Stands in for the board's bootloader on one UDP address: answers READ_BOOT_INFO,\n"
        "ERASE_FLASH, PROGRAM_FLASH and READ_CRC the way the board does, keeps a 5 MiB image\n"
        "of its flash from 0x9D000000, and can inject faults. Prints \"listening on\n"
        "ADDRESS:PORT\" once its socket is bound. SIGINT, SIGTERM and --idle-exit end it\n"
        "cleanly (exit code 0); bad options exit 1, a socket that cannot be bound 2, a\n"
        "dump that cannot be written 3.\n"
        "With --ip A.B.C.D-E it serves a whole line: one board per address, each with its own\n"
        "image, faults, --log and --dump file (the address goes before the file's extension,\n"
        "sim.log becomes sim-A.B.C.D.log) and transcript lines naming their board (board=);\n"
        "one \"listening on\" line per board, all once every socket is bound.");
    // Our own words, not Qt's stock ones, and no --help-all, which would start a board.
    const QCommandLineOption help({"h", "help"}, "Print this help and end.");
    parser.addOption(help);

    // The fourth argument of a valued option is its default, which parser.value returns when the
    // option is absent, so later checks read such values without isSet.
    const QCommandLineOption ip("ip",
                                "Address to listen on (default 127.0.0.1), or a range of its last number "
                                "(A.B.C.D-E): one board on each address.",
                                "ADDRESS", "127.0.0.1");
    const QCommandLineOption port(
        "port", QString("UDP port to listen on, 0 for any free one (default %1).").arg(DEFAULT_BOOTLOADER_PORT), "N",
        QString::number(DEFAULT_BOOTLOADER_PORT));
    const QCommandLineOption version("version",
                                     "Bootloader version given in the READ_BOOT_INFO answer, "
                                     "each part 0..255 (default 1.0). Alone, prints this program's version.",
                                     "MAJOR.MINOR", "1.0");
    const QCommandLineOption eraseMs("erase-ms", "Time an erase takes before its answer, in ms (default 300).", "N",
                                     "300");
    const QCommandLineOption delayMs("delay-ms", "Delay every answer by N ms (default 0).", "N", "0");
    const QCommandLineOption dropRequests(
        "drop-requests", "Ignore a request entirely with probability P: no effect, no answer.", "P", "0");
    const QCommandLineOption dropAnswers("drop-answers", "Carry out a request but lose its answer with probability P.",
                                         "P", "0");
    const QCommandLineOption duplicateAnswers("duplicate-answers", "Send an answer twice with probability P.", "P",
                                              "0");
    const QCommandLineOption corruptAnswers("corrupt-answers", "Send an answer with a wrong CRC with probability P.",
                                            "P", "0");
    const QCommandLineOption loseWrites("lose-writes",
                                        "Acknowledge a PROGRAM_FLASH batch without writing it, with probability P, "
                                        "as a failing flash would.",
                                        "P", "0");
    const QCommandLineOption junkDatagrams("junk-datagrams",
                                           "Before an answer, send an empty datagram and a 400-byte one that "
                                           "holds no frame, with probability P.",
                                           "P", "0");
    const QCommandLineOption strayDle("stray-dle",
                                      "Before an answer, send a two-byte datagram that ends in an unescaped DLE "
                                      "(a frame cut after an escape), with probability P.",
                                      "P", "0");
    // No default here, nor for --silent-after, --outage-after, --stranger, --log, --dump, --image,
    // --idle-exit and --fault-board, so these are read or checked only once isSet says they were
    // given.
    const QCommandLineOption bootInfoAnswer("boot-info-answer",
                                            "Send HEX (bytes in hexadecimal) as the datagram that answers each "
                                            "READ_BOOT_INFO, in place of its frame: bytes around a frame, two frames, "
                                            "a frame cut short. The other commands' answers stay as they are.",
                                            "HEX");
    // Options without a value name are flags, read only through isSet.
    const QCommandLineOption noCrc("no-crc", "Answer READ_CRC with the command byte only.");
    const QCommandLineOption silent("silent", "Never answer: requests are logged and have no effect.");
    const QCommandLineOption silentReadCrc("silent-read-crc",
                                           "Never answer READ_CRC (logged as silent), as a bootloader without it; "
                                           "every other command is answered.");
    const QCommandLineOption appAfterJump("app-after-jump",
                                          "After JMP_TO_APP run the application: every later request is logged as "
                                          "silent, has no effect and gets no answer, as a board that left its "
                                          "bootloader.");
    const QCommandLineOption otherCrcRanges("other-crc-ranges",
                                            "READ_CRC for any other range than the first one asked: answered "
                                            "(the default), silent (never answered) or no-crc (the command byte "
                                            "only), as a bootloader that checks its programmed range only.",
                                            "MODE", "answered");
    const QCommandLineOption corruptKeepingCrc("corrupt-keeping-crc",
                                               "The first READ_CRC after programming finds the flash changed with "
                                               "the CRC-16 of its range kept: the range's first byte and its last "
                                               "two differ from what was written (logged as corrupted=crc-kept).");
    const QCommandLineOption laggingCrcAnswers("lagging-crc-answers",
                                               "Answer every READ_CRC after the first with the answer the one "
                                               "before it got: a late copy of an answer, taken for the next one's.");
    const QCommandLineOption silentAfter("silent-after",
                                         "Take the first N well-formed requests only; later ones are logged, have no "
                                         "effect and get no answer.",
                                         "N");
    const QCommandLineOption outageAfter("outage-after",
                                         "Take the first N well-formed requests, then ignore every request (logged as "
                                         "silent, no effect) until a READ_BOOT_INFO comes: it is answered, and the "
                                         "board works as before from then on, as one that hung once and was restarted.",
                                         "N");
    const QCommandLineOption stranger("stranger",
                                      "For each request also send a well-formed answer at once from ADDRESS (same "
                                      "port), which a host must ignore.",
                                      "ADDRESS");
    const QCommandLineOption seed("seed",
                                  "Seed of every random choice; the same seed gives the same faults "
                                  "for the same requests (default 1).",
                                  "N", "1");
    const QCommandLineOption log("log",
                                 "Write one line per received datagram to FILE: "
                                 "t=MS cmd=NAME len=BYTES records=N answer=FATE [KEY=VALUE ...].",
                                 "FILE");
    const QCommandLineOption dump("dump",
                                  "On exit write the bytes programmed since the last erase to FILE as Intel HEX "
                                  "(device addresses).",
                                  "FILE");
    const QCommandLineOption image("image",
                                   "Start with the flash holding FILE's data (an Intel HEX file, such as one --dump "
                                   "wrote or the firmware itself), as a board programmed before.",
                                   "FILE");
    const QCommandLineOption idleExit("idle-exit", "Quit after SECONDS without a datagram.", "SECONDS");
    const QCommandLineOption faultBoard("fault-board",
                                        "Give the faults (--drop-requests, --drop-answers, --duplicate-answers, "
                                        "--corrupt-answers, --lose-writes, --junk-datagrams, --stray-dle, --no-crc, "
                                        "--silent, --silent-after, --silent-read-crc, --other-crc-ranges, "
                                        "--corrupt-keeping-crc, --lagging-crc-answers, --outage-after, --stranger) to "
                                        "this board of --ip only, an address "
                                        "or a range; repeatable. Without it every board has them. Each board draws "
                                        "its own faults from --seed.",
                                        "ADDRESS");

    // Every option parsed below must be added here; one left out would be refused by parser.parse
    // as unknown.
    for (const QCommandLineOption *o : {&ip,
                                        &port,
                                        &version,
                                        &eraseMs,
                                        &delayMs,
                                        &dropRequests,
                                        &dropAnswers,
                                        &duplicateAnswers,
                                        &corruptAnswers,
                                        &loseWrites,
                                        &junkDatagrams,
                                        &strayDle,
                                        &bootInfoAnswer,
                                        &noCrc,
                                        &silent,
                                        &silentReadCrc,
                                        &appAfterJump,
                                        &otherCrcRanges,
                                        &corruptKeepingCrc,
                                        &laggingCrcAnswers,
                                        &silentAfter,
                                        &outageAfter,
                                        &stranger,
                                        &seed,
                                        &log,
                                        &dump,
                                        &image,
                                        &idleExit,
                                        &faultBoard})
        parser.addOption(*o);

    // --version names the board's version, so only a bare one asks for the program's.
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("--version")) {
        // Returned as Help so that message is printed and the program ends, as it does for --help.
        message = QString::fromLatin1("ostrelin-board-sim " OSTRELIN_VERSION "\n");
        return ParseResult::Help;
    }
    // parse rather than process, so an unknown option or a missing value becomes an Error message
    // instead of Qt ending the program itself.
    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return ParseResult::Error;
    }
    if (parser.isSet(help)) {
        // The usage line names the program, not the path it was started by.
        message = parser.helpText();
        // Started as ./build/sim, the text "Usage: ./build/sim" becomes "Usage:
        // ostrelin-board-sim"; a help text that starts otherwise stays as it is.
        const QString started = "Usage: " + arguments.value(0);
        if (message.startsWith(started))
            message.replace(0, started.size(), "Usage: ostrelin-board-sim");
        return ParseResult::Help;
    }
    // No positional arguments are declared, so any one is an error; only the first is named.
    if (!parser.positionalArguments().isEmpty()) {
        message = QString("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return ParseResult::Error;
    }

    // fail writes "--NAME VALUE: reason" from the option's first name and its value, e.g. "--port
    // 70000: not a port number (0..65535)".
    auto fail = [&](const QCommandLineOption &o, const QString &what) {
        message = QString("--%1 %2: %3").arg(o.names().first(), parser.value(o), what);
        return ParseResult::Error;
    };

    // IPv6 addresses hold no '-': a dash always means a range.
    options.range = parser.value(ip).contains('-');
    // A range fills boards through ParseBoards, and address becomes its first board.
    if (options.range) {
        if (!ParseBoards("ip", parser.value(ip), options.boards, message))
            return ParseResult::Error;
        options.address = options.boards.front();
    } else {
        // A single address must read as IPv4 or IPv6; boards then holds it alone.
        if (!options.address.setAddress(parser.value(ip)))
            return fail(ip, "not an IP address");
        options.boards = {options.address};
    }
    long long n = 0;
    // 0 passes, meaning any free port as the help says.
    if (!ParseCount(parser.value(port), 65535, n))
        return fail(port, "not a port number (0..65535)");
    options.port = static_cast<quint16>(n);

    // "2.10" gives 2 and 10; "1.2.3", "1" or "256.0" are refused.
    const QStringList parts = parser.value(version).split('.');
    long long major = 0;
    long long minor = 0;
    if (parts.size() != 2 || !ParseCount(parts[0], 255, major) || !ParseCount(parts[1], 255, minor))
        return fail(version, "expected MAJOR.MINOR, each 0..255");
    options.board.versionMajor = static_cast<std::uint8_t>(major);
    options.board.versionMinor = static_cast<std::uint8_t>(minor);

    // Capping at the int maximum keeps the casts to int below from overflowing.
    const long long maxMs = std::numeric_limits<int>::max();
    if (!ParseCount(parser.value(eraseMs), maxMs, n))
        return fail(eraseMs, "not a number of milliseconds");
    options.board.eraseMs = static_cast<int>(n);
    if (!ParseCount(parser.value(delayMs), maxMs, n))
        return fail(delayMs, "not a number of milliseconds");
    options.board.delayMs = static_cast<int>(n);

    // Each probability option paired with the rate it fills, so one loop reads and checks all
    // seven.
    const std::pair<const QCommandLineOption *, double *> rates[] = {
        {&dropRequests, &options.board.rates.dropRequest},
        {&dropAnswers, &options.board.rates.dropAnswer},
        {&duplicateAnswers, &options.board.rates.duplicateAnswer},
        {&corruptAnswers, &options.board.rates.corruptAnswer},
        {&loseWrites, &options.board.rates.loseWrite},
        {&junkDatagrams, &options.board.rates.junkDatagrams},
        {&strayDle, &options.board.rates.strayDle},
    };
    for (const auto &rate : rates) {
        if (!ParseProbability(parser.value(*rate.first), *rate.second))
            return fail(*rate.first, "not a probability (0..1)");
    }

    if (parser.isSet(bootInfoAnswer)) {
        // fromHex skips non-hex characters, so the size check refuses any stray character or odd
        // digit; an empty result is refused too.
        const QByteArray text = parser.value(bootInfoAnswer).toLatin1();
        const QByteArray bytes = QByteArray::fromHex(text);
        if (bytes.isEmpty() || bytes.size() * 2 != text.size())
            return fail(bootInfoAnswer, "not bytes in hexadecimal");
        options.board.bootInfoAnswer.assign(bytes.begin(), bytes.end());
    }
    // The flags are written even when not given, so each ends false unless its option was set.
    options.board.noCrc = parser.isSet(noCrc);
    options.board.silent = parser.isSet(silent);
    options.board.silentReadCrc = parser.isSet(silentReadCrc);
    options.board.appAfterJump = parser.isSet(appAfterJump);
    options.board.corruptKeepingCrc = parser.isSet(corruptKeepingCrc);
    options.board.laggingCrcAnswers = parser.isSet(laggingCrcAnswers);
    // The default "answered" leaves otherCrcRanges as it was; any word other than the three is an
    // error.
    const QString others = parser.value(otherCrcRanges);
    if (others == "silent")
        options.board.otherCrcRanges = BoardConfig::OtherRanges::Silent;
    else if (others == "no-crc")
        options.board.otherCrcRanges = BoardConfig::OtherRanges::NoCrc;
    else if (others != "answered")
        return fail(otherCrcRanges, "not answered, silent or no-crc");
    if (parser.isSet(silentAfter)) {
        // Any count the strict reader takes up to the long long maximum; ParseCount's own check
        // decides what is refused.
        if (!ParseCount(parser.value(silentAfter), std::numeric_limits<long long>::max(), n))
            return fail(silentAfter, "not a count");
        options.board.silentAfter = n;
    }
    if (parser.isSet(outageAfter)) {
        if (!ParseCount(parser.value(outageAfter), std::numeric_limits<long long>::max(), n))
            return fail(outageAfter, "not a count");
        options.board.outageAfter = n;
    }
    if (parser.isSet(stranger)) {
        if (!options.stranger.setAddress(parser.value(stranger)))
            return fail(stranger, "not an IP address");
        if (Contains(options.boards, options.stranger))
            return fail(stranger, "must differ from --ip");
        // Only the flag goes into the board's configuration; the address stays in
        // options.stranger.
        options.board.stranger = true;
    }

    // The seed may take the full 64-bit unsigned range, read with the same strict reader as the
    // counts.
    const std::optional<std::uint64_t> seedValue =
        ParseBoundedNumber(parser.value(seed).toStdString(), 0, std::numeric_limits<std::uint64_t>::max());
    if (!seedValue)
        return fail(seed, "not an unsigned integer");
    options.board.seed = *seedValue;

    options.logPath = parser.value(log);
    // An absent --log or --dump leaves an empty path, meaning none; an explicitly empty name is
    // refused so it cannot be taken for none.
    if (parser.isSet(log) && options.logPath.isEmpty())
        return fail(log, "empty file name");
    options.dumpPath = parser.value(dump);
    if (parser.isSet(dump) && options.dumpPath.isEmpty())
        return fail(dump, "empty file name");
    if (parser.isSet(image) && !ReadImage(parser.value(image), options.board.initialRecords, message)) {
        message = QString("--image %1: %2").arg(parser.value(image), message);
        return ParseResult::Error;
    }
    if (parser.isSet(idleExit)) {
        const std::optional<double> seconds = ParseDecimalNumber(parser.value(idleExit).toStdString());
        // A refused text gives 0.0, which the positive check rejects; written as !(x > 0), the
        // test would reject a NaN as well.
        options.idleExitSeconds = seconds.value_or(0.0);
        // Upper bound keeps the timer's milliseconds inside an int.
        if (!(options.idleExitSeconds > 0.0) || options.idleExitSeconds > 2000000.0)
            return fail(idleExit, "not a positive number of seconds");
    }
    // Each value may be an address or a range; every address in it must already be one of the
    // boards of --ip.
    for (const QString &text : parser.values(faultBoard)) {
        std::vector<QHostAddress> named;
        if (!ParseBoards("fault-board", text, named, message))
            return ParseResult::Error;
        for (const QHostAddress &board : named) {
            if (!Contains(options.boards, board)) {
                message = QString("--fault-board %1: %2 is not one of the boards of --ip").arg(text, board.toString());
                return ParseResult::Error;
            }
            // Overlapping values leave duplicates here; BoardConfigFor only tests membership, so
            // they do no harm.
            options.faultBoards.push_back(board);
        }
    }
    return ParseResult::Run;
}

BoardConfig BoardConfigFor(const SimOptions &options, const QHostAddress &board)
{
    BoardConfig config = options.board;
    // Without --fault-board every board gets the faults; a named board also gets the configuration
    // unchanged.
    if (options.faultBoards.empty() || Contains(options.faultBoards, board))
        return config;
    // Any other board has each fault of the --fault-board list reset to the values set here; the
    // version, timings, seed, image, --boot-info-answer and --app-after-jump stay as given.
    config.rates = FaultRates();
    config.noCrc = false;
    config.silent = false;
    config.silentAfter = -1;
    config.outageAfter = -1;
    config.silentReadCrc = false;
    config.otherCrcRanges = BoardConfig::OtherRanges::Answered;
    config.corruptKeepingCrc = false;
    config.laggingCrcAnswers = false;
    config.stranger = false;
    return config;
}

QString BoardFilePath(const QString &path, const QHostAddress &board)
{
    const int slash = path.lastIndexOf('/');
    // The extension starts at the last dot only when it comes after the file name's first
    // character.
    const int dot = path.lastIndexOf('.');
    // A dot in a directory's name, or the one a hidden file's name starts with, is no extension.
    const int at = dot > slash + 1 ? dot : path.size();
    return path.left(at) + '-' + board.toString() + path.mid(at);
}
