/*
 * Checks and reads a scan's command line. CheckOldScanLine allows only the scan-only and shared
 * options, no firmware file and a single --scan. ReadScanOptions then parses the range and the
 * bounded numbers into ScanSettings. The bounds here are the ones stated in ScanOptionBlock's help
 * texts.
 */
#include "ScanOptions.h"

#include "NumericOption.h"

#include "OptionValues.h"

namespace {

constexpr unsigned MAX_RATE = 100000;
constexpr unsigned MAX_TRIES = 1000;
constexpr unsigned MIN_TIMEOUT_MS = 10;
constexpr unsigned MAX_TIMEOUT_MS = 60000;

const QStringList SCAN_ONLY = {"scan", "rate", "tries", "timeout"};
// Options a scan shares with an upgrade; every other one is an upgrade's.
const QStringList SHARED = {"port", "json", "quiet"};

// Runs three checks in order and stops at the first failure: a scan-only option without --scan,
// any positional argument, then any option outside the scan-only and shared lists.
bool CheckCompanions(const OptionValues &parser, QString &message)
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
    for (const QString &name : parser.optionNames()) {
        if (!SCAN_ONLY.contains(name) && !SHARED.contains(name)) {
            message = QString("--scan lists the boards; --%1 is for an upgrade").arg(name);
            return false;
        }
    }
    return true;
}

} // namespace

OptionBlock ScanOptionBlock()
{
    return {
        {"rate", "N", "Requests per second, 1..100000 (default 1000)."},
        {"tries", "N", "Requests to an address that does not answer, 1..1000 (default 3)."},
        {"timeout", "MS", "Milliseconds between them, and after the last, 10..60000 (default 300)."},
    };
}

bool ScanAsked(const OptionValues &parser)
{
    for (const QString &name : SCAN_ONLY) {
        if (parser.isSet(name))
            return true;
    }
    return false;
}

bool CheckOldScanLine(const OptionValues &parser, QString &message)
{
    if (!CheckCompanions(parser, message))
        return false;
    // Each --scan occurrence adds a value, so two ranges show up as two values, and both are
    // quoted in the message.
    if (parser.values("scan").size() > 1) {
        message =
            QString("--scan given more than once ('%1'): one range per scan").arg(parser.values("scan").join("', '"));
        return false;
    }
    return true;
}

bool ReadScanOptions(const OptionValues &parser, ScanOptions &options, QString &message)
{
    // Filled in as a local copy and assigned only at the end, so `options` keeps what it held when
    // any check fails.
    ScanOptions read;
    read.requested = true;
    ScanSettings &settings = read.settings;
    std::string error;
    // value(0) yields an empty string, rather than failing, when there is no argument.
    const QString range = parser.positionalArguments().value(0);
    if (!ParseScanRange(range.toStdString(), settings.range, error)) {
        message = QString("--scan %1: %2").arg(range, QString::fromStdString(error));
        return false;
    }
    // The || chain stops at the first option refused; the bounds are 1..65535 for the port,
    // 1..100000 requests per second, 1..1000 tries and 10..60000 ms.
    if (!ReadNumericOption(parser, "port", 1, 65535, "a port number", settings.port, message)
        || !ReadNumericOption(parser, "rate", 1, MAX_RATE, "a number of requests per second", settings.rate, message)
        || !ReadNumericOption(parser, "tries", 1, MAX_TRIES, "a number of tries", settings.tries, message)
        || !ReadNumericOption(parser, "timeout", MIN_TIMEOUT_MS, MAX_TIMEOUT_MS, "a number of milliseconds",
                              settings.timeoutMs, message))
        return false;
    read.json = parser.isSet("json");
    read.quiet = parser.isSet("quiet");
    options = read;
    return true;
}
