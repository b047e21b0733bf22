/*
 * Defines the scan verb: its help texts, its options and its Run. Run insists on exactly one
 * positional RANGE, reads the scan options into a ScanOptions, and returns what RunScan returns as
 * the exit status.
 */
#include "Verb.h"

#include "DefaultPort.h"
#include "OptionValues.h"
#include "Scan.h"
#include "ScanOptions.h"
#include "SharedOptions.h"
#include "VerbRun.h"

namespace {

const char *const DESCRIPTION =
    "Lists the bootloaders that answer READ_BOOT_INFO in RANGE: ADDRESS, MAJOR:MINOR (in\n"
    "hexadecimal, as the window prints it) and the round-trip time from the first request,\n"
    "sorted by address, then \"N bootloaders answered out of M addresses\". The requests go\n"
    "out --rate a second; an address that stays silent is asked --tries times, --timeout\n"
    "milliseconds apart.";

const char *const EPILOGUE =
    "\n"
    "Output:\n"
    "  With --quiet the addresses only, one a line: a boards file for --boards. With --json\n"
    "  one \"found\" event per board, then one \"scanned\" event.\n"
    "\n"
    "Exit status:\n"
    "  0  at least one bootloader answered\n"
    "  1  usage error (nothing is sent)\n"
    "  3  none answered, or no socket could be opened\n";

int Run(const OptionValues &values, const Invocation &call)
{
    const QStringList ranges = values.positionalArguments();
    // No argument gives "scan: no RANGE given"; two give "scan takes one RANGE, not 2 ('A', 'B')".
    if (ranges.size() != 1)
        return UsageError(call, values,
                          ranges.isEmpty() ? QString("scan: no RANGE given")
                                           : QString("scan takes one RANGE, not %1 ('%2')")
                                                 .arg(ranges.size())
                                                 .arg(ranges.join("', '")));
    ScanOptions options;
    QString message;
    // Option errors end as usage errors before RunScan is called, so nothing is sent.
    if (!ReadScanOptions(values, options, message))
        return UsageError(call, values, message);
    return RunScan(options);
}

} // namespace

const Verb &ScanVerb()
{
    // Built once on the first call and returned by reference. Scan lists --port as its own row
    // instead of taking AddressOptions, so it has no --ip or --boards. The output options get
    // scan's own help through Reworded.
    static const Verb verb{
        "scan",
        "List the bootloaders that answer in an address range",
        "RANGE",
        "A block (192.168.50.0/24, at most a /16, without its network and broadcast addresses), a range "
        "of the last octet (192.168.50.10-19) or one address.",
        DESCRIPTION,
        EPILOGUE,
        Join({CommonOptions(),
              {{"port", "N", QString("The bootloader's UDP port (default %1).").arg(DEFAULT_BOOTLOADER_PORT)}},
              ScanOptionBlock(),
              Reworded(OutputOptions(),
                       {{"quiet", "The addresses only, one a line (ADDRESS:PORT when --port is not the default): a "
                                  "boards file."},
                        {"json", "One JSON object per line on standard output instead of the lines."}})}),
        Run,
    };
    return verb;
}
