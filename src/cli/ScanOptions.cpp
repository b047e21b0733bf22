/*
 * Declares the --scan option and its three companions on a Qt command-line parser, tells whether
 * any of them was given, and reads them into ScanOptions after checking that a scan stands alone.
 * ReadScanOptions rejects, in this order, companions given without --scan, firmware files,
 * upgrade-only options and a repeated --scan, and only then parses the range and the four numbers.
 * The caller's options are written only when every check passes.
 */
#include "ScanOptions.h"

#include "NumericOption.h"

#include <QCommandLineParser>

namespace {

// Upper bounds, and the timeout's lower bound, handed to ReadNumericOption for --rate, --tries and
// --timeout; --port is held to 1..65535 instead.
constexpr unsigned MAX_RATE = 100000;
constexpr unsigned MAX_TRIES = 1000;
constexpr unsigned MIN_TIMEOUT_MS = 10;
constexpr unsigned MAX_TIMEOUT_MS = 60000;

// ScanAsked treats any of these as a request for a scan, so a lone --rate is not ignored: it leads
// to the "needs --scan" message.
const QStringList SCAN_ONLY = {"scan", "rate", "tries", "timeout"};
// Options a scan shares with an upgrade; every other one is an upgrade's.
const QStringList SHARED = {"port", "json", "quiet"};

bool CheckCompanions(const QCommandLineParser &parser, QString &message)
{
    if (!parser.isSet("scan")) {
        for (const QString &name : SCAN_ONLY) {
            if (parser.isSet(name)) {
                message = QString("--%1 needs --scan").arg(name);
                return false;
            }
        }
    }
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty()) {
        message = QString("--scan lists the boards and takes no firmware file ('%1')").arg(files.join("', '"));
        return false;
    }
    // optionNames lists every option given, so any option outside SCAN_ONLY and SHARED refuses the
    // scan, with its own name in the message.
    for (const QString &name : parser.optionNames()) {
        if (!SCAN_ONLY.contains(name) && !SHARED.contains(name)) {
            message = QString("--scan lists the boards; --%1 is for an upgrade").arg(name);
            return false;
        }
    }
    return true;
}

} // namespace

void AddScanOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"scan",
         "Instead of an upgrade, list the bootloaders that answer READ_BOOT_INFO in RANGE: a block "
         "(192.168.50.0/24, at most a /16, without its network and broadcast addresses), a range of "
         "the last octet (192.168.50.10-19) or one address. Prints ADDRESS MAJOR:MINOR and the "
         "round-trip time from the first request, sorted by address, then \"N bootloaders answered "
         "out of M addresses\"; --quiet prints the addresses only (ADDRESS:PORT when --port is not 6234: a "
         "boards file), --json one \"found\" event per "
         "board and one \"scanned\" event. Exit status 0 when one answered, 3 when none did.",
         "RANGE"},
        {"rate", "--scan: requests per second (default 1000).", "N"},
        {"tries", "--scan: requests to an address that does not answer (default 3).", "N"},
        {"timeout", "--scan: milliseconds between them, and after the last (default 300).", "MS"},
    });
}

bool ScanAsked(const QCommandLineParser &parser)
{
    for (const QString &name : SCAN_ONLY) {
        if (parser.isSet(name))
            return true;
    }
    return false;
}

bool ReadScanOptions(const QCommandLineParser &parser, ScanOptions &options, QString &message)
{
    if (!CheckCompanions(parser, message))
        return false;
    // Qt keeps each occurrence of a repeated option, and value() returns the last one; refusing a
    // second --scan keeps it from silently replacing the first range.
    if (parser.values("scan").size() > 1) {
        message =
            QString("--scan given more than once ('%1'): one range per scan").arg(parser.values("scan").join("', '"));
        return false;
    }
    ScanOptions read;
    read.requested = true;
    ScanSettings &settings = read.settings;
    std::string error;
    if (!ParseScanRange(parser.value("scan").toStdString(), settings.range, error)) {
        message = QString("--scan %1: %2").arg(parser.value("scan"), QString::fromStdString(error));
        return false;
    }
    if (!ReadNumericOption(parser, "port", 1, 65535, "a port number", settings.port, message)
        || !ReadNumericOption(parser, "rate", 1, MAX_RATE, "a number of requests per second", settings.rate, message)
        || !ReadNumericOption(parser, "tries", 1, MAX_TRIES, "a number of tries", settings.tries, message)
        || !ReadNumericOption(parser, "timeout", MIN_TIMEOUT_MS, MAX_TIMEOUT_MS, "a number of milliseconds",
                              settings.timeoutMs, message))
        return false;
    read.json = parser.isSet("json");
    read.quiet = parser.isSet("quiet");
    // The values were read into a local copy, so after any failure above the caller's options are
    // still as they were.
    options = read;
    return true;
}
