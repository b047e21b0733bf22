/*
 * Runs a scan to its end and reports it; JSON wins over quiet, and quiet over plain lines.
 */
#include "Scan.h"

#include "ExitStatus.h"
#include "ScanReport.h"

int RunScan(const ScanOptions &options)
{
    const ScanFormat format = options.json    ? ScanFormat::Json
                              : options.quiet ? ScanFormat::Addresses
                                              : ScanFormat::Lines;
    Scanner scanner(options.settings);
    std::string error;
    if (!scanner.Open(error)) {
        ReportScanFailure(error, format, Code(ExitStatus::NoBoard));
        return Code(ExitStatus::NoBoard);
    }
    const ScanOutcome outcome = scanner.Run();
    // Any answer gives the Upgraded status; none gives NoBoard, as does a socket that cannot be
    // opened.
    const int status = Code(outcome.answers.empty() ? ExitStatus::NoBoard : ExitStatus::Upgraded);
    ReportScan(options.settings, outcome, format, status);
    return status;
}
