/*
 * Prints a finished scan, or one that could not start, in one of three formats: aligned text lines
 * with a summary, bare addresses for a boards file, or one JSON event per line. Each answer goes
 * through PrintAnswer in the order the outcome holds them, then comes the summary, and the stream
 * is flushed before returning.
 */
#include "ScanReport.h"

#include "BootloaderVersion.h"
#include "DefaultPort.h"
#include "EventNames.h"
#include "Ipv4Address.h"
#include "JsonLine.h"
#include "StandardOutput.h"
#include "TextFormat.h"

#include <QJsonObject>

#include <cmath>

namespace {

// The port a boards file assumes for a line without one.
constexpr unsigned BOARDS_DEFAULT_PORT = DEFAULT_BOOTLOADER_PORT;

// To `digits` decimals; dividing last gives the shortest text ("598.8", not "598.80000000000001").
double Rounded(double value, int digits)
{
    // E.g. 12.36 to one digit: 123.6 rounds to 124, which divided by 10 gives 12.4.
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

void Emit(const QJsonObject &event, std::FILE *out)
{
    WriteOut(out, JsonLine(event));
}

std::string Version(const ScanAnswer &answer)
{
    return VersionText(answer.major, answer.minor);
}

// `port` is the scan's port, the same for every answer, so in the addresses format either every
// line carries it or none does.
void PrintAnswer(const ScanAnswer &answer, ScanFormat format, unsigned port, std::FILE *out)
{
    const std::string address = FormatIpv4(answer.address);
    switch (format) {
    // A boards file: the port with each address unless it is the one a board is assumed on.
    case ScanFormat::Addresses:
        if (port == BOARDS_DEFAULT_PORT)
            WriteOut(out, Format("%s\n", address.c_str()));
        else
            WriteOut(out, Format("%s:%u\n", address.c_str(), port));
        break;
    case ScanFormat::Lines:
        WriteOut(out, Format("%-15s  %-7s  %.1f ms\n", address.c_str(), Version(answer).c_str(), answer.rttMs));
        break;
    case ScanFormat::Json:
        Emit(QJsonObject{{EventField::Event, EventName::Found},
                         {EventField::Address, QString::fromStdString(address)},
                         {EventField::Major, int(answer.major)},
                         {EventField::Minor, int(answer.minor)},
                         {EventField::Version, QString::fromStdString(Version(answer))},
                         {EventField::RttMs, Rounded(answer.rttMs, 1)},
                         {EventField::Requests, int(answer.requests)}},
             out);
        break;
    }
}

} // namespace

void ReportScan(const ScanSettings &settings, const ScanOutcome &outcome, ScanFormat format, int status, std::FILE *out)
{
    for (const ScanAnswer &answer : outcome.answers)
        PrintAnswer(answer, format, settings.port, out);
    // The addresses format has no summary, so its output can serve as a boards file as it stands.
    if (format == ScanFormat::Lines) {
        WriteOut(out, Format("%zu bootloaders answered out of %u addresses\n", outcome.answers.size(),
                             unsigned(outcome.addresses)));
    } else if (format == ScanFormat::Json) {
        // The counts go out as JSON numbers through double, which holds a 32-bit address count
        // exactly; seconds are rounded to two decimals.
        Emit(QJsonObject{{EventField::Event, EventName::Scanned},
                         {EventField::Range, QString::fromStdString(settings.range.text)},
                         {EventField::Port, int(settings.port)},
                         {EventField::Answered, int(outcome.answers.size())},
                         {EventField::Addresses, double(outcome.addresses)},
                         {EventField::Sent, double(outcome.sent)},
                         {EventField::Unreachable, double(outcome.unreachable)},
                         {EventField::Seconds, Rounded(outcome.seconds, 2)},
                         {EventField::Status, status}},
             out);
    }
    std::fflush(out);
}

void ReportScanFailure(const std::string &reason, ScanFormat format, int status, std::FILE *out, std::FILE *err)
{
    // The reason reaches `err` in every format; only JSON adds the failed event on `out`, carrying
    // the status the run exits with.
    std::fprintf(err, "ostrelin-cli: error: %s\n", reason.c_str());
    std::fflush(err);
    if (format == ScanFormat::Json) {
        Emit(QJsonObject{{EventField::Event, EventName::Failed},
                         {EventField::Status, status},
                         {EventField::Reason, QString::fromStdString(reason)}},
             out);
        std::fflush(out);
    }
}
