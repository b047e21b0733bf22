/*
 * Builds the argument list for a slot's child flash job from the station's options. Each tuning
 * value is passed explicitly and --no-config is added, so the child runs with the station's values
 * and no config file of its own. The firmware comes as "-" on standard input, paired with the
 * snapshot's SHA-256 digest.
 */
#include "JobArguments.h"

#include "CliOptions.h"
#include "FirmwareFile.h"

QStringList JobArguments(const CliOptions &options, const BoardAddress &slot, const QString &sha256)
{
    // --connect-timeout is in seconds with one decimal, the product of tries and delay. For
    // example, 5 tries at 2000 ms give 5 * 2.0, written "10.0".
    QStringList arguments{"flash",
                          "--json",
                          "--quiet",
                          "--ip",
                          slot.ip,
                          "--port",
                          QString::number(slot.port),
                          "--attempts",
                          QString::number(options.station.attempts),
                          "--connect-timeout",
                          QString::number(options.connect.tries * (options.connect.delayMs / 1000.0), 'f', 1),
                          "--erase-tries",
                          QString::number(options.erase.tries),
                          "--erase-delay",
                          QString::number(options.erase.delayMs),
                          "--program-tries",
                          QString::number(options.program.tries),
                          "--program-delay",
                          QString::number(options.program.delayMs),
                          "--crc-slices",
                          QString::number(options.crcSlices),
                          "--sha256",
                          sha256};
    if (!options.station.force)
        arguments << "--skip-current";
    if (!options.verify)
        arguments << "--no-verify";
    // Flags that are off by default are added only when the station's option differs from that
    // default.
    if (options.jump)
        arguments << "--jump";
    // The snapshot is the file as given: the job reads it as the station did.
    const FormatChoice &format = options.firmwareFormat;
    if (format.forced)
        arguments << "--format" << FormatName(*format.forced);
    // The base is written as eight uppercase hex digits, so 0x1000 becomes "0x00001000".
    if (format.base)
        arguments << "--base" << QString::asprintf("0x%08X", unsigned(*format.base));
    // The station's values are the job's: no config file under them.
    return arguments << "--no-config" << STANDARD_INPUT;
}
