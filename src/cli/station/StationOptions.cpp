/*
 * Lists the station's options with their help texts and reads them into StationOptions, checking
 * each number against its range. For a run that is not a station, any of them given is a usage
 * error.
 */
#include "StationOptions.h"

#include "NumericOption.h"

#include "OptionValues.h"

namespace {

// The ranges below bound both the help texts and the reading, so the two cannot disagree.
constexpr int MIN_POLL_MS = 50;
constexpr int MAX_POLL_MS = 60000;
constexpr qint64 MAX_COUNT = 1000000;
constexpr int MAX_IDLE_SECONDS = 86400;
// --attempts is flash's option (1..10); the station reads it with a default of its own.
constexpr int MAX_ATTEMPTS = 10;
// A lease is renewed when a third of it has passed, on a tick of half a second.
constexpr int MIN_LEASE_SECONDS = 2;
constexpr int MAX_LEASE_SECONDS = 3600;

} // namespace

// The defaults in these texts (500, 60) are written out by hand and must match StationOptions' own
// members.
OptionBlock StationOptionBlock()
{
    return {
        {"poll", "MS",
         QString("Ask an idle slot for its bootloader (READ_BOOT_INFO) every MS milliseconds, %1..%2 "
                 "(default 500); every idle slot shares one socket.")
             .arg(MIN_POLL_MS)
             .arg(MAX_POLL_MS)},
        {"count", "N", QString("End after N boards have been handled, 1..%1 (default: no such end).").arg(MAX_COUNT)},
        {"idle-exit", "SECONDS",
         QString("End after SECONDS without an answer from any slot, 1..%1 (default: no such end).")
             .arg(MAX_IDLE_SECONDS)},
        {"force", "", "Flash every board; without it a board that already holds the file (its CRC of the file's "
                  "range is the file's) is left as it is and counted unchanged."},
        {"lease-ttl", "SECONDS",
         QString("With --db: a board's lease in the database, which keeps every other station off it while it "
                 "is in this station's slot, lasts SECONDS past its last renewal, %1..%2 (default 60): the "
                 "boards of a station that died are free after it.")
             .arg(MIN_LEASE_SECONDS)
             .arg(MAX_LEASE_SECONDS)},
    };
}

bool ReadStationOptions(const OptionValues &parser, bool station, StationOptions &options, QString &message)
{
    if (!station) {
        // --attempts is not in this block, so a non-station run that gives it is not refused here;
        // it stays flash's option.
        for (const Option &each : StationOptionBlock()) {
            if (parser.isSet(each.name)) {
                message = QString("--%1 is an option of 'ostrelin-cli station'").arg(each.name);
                return false;
            }
        }
        // A non-station run gets the plain defaults, with `requested` false.
        options = StationOptions{};
        return true;
    }
    // Reads into a copy so that `options` is left untouched when a number is out of range.
    StationOptions read;
    read.requested = true;
    // The chain stops at the first option that fails, and `message` is that option's.
    if (!ReadNumericOption(parser, "poll", MIN_POLL_MS, MAX_POLL_MS, "a poll interval in ms", read.pollMs, message)
        || !ReadNumericOption(parser, "count", 1, MAX_COUNT, "a number of boards", read.count, message)
        || !ReadNumericOption(parser, "idle-exit", 1, MAX_IDLE_SECONDS, "a number of seconds", read.idleExitSeconds,
                              message)
        || !ReadNumericOption(parser, "attempts", 1, MAX_ATTEMPTS, "a number of attempts", read.attempts, message)
        || !ReadNumericOption(parser, "lease-ttl", MIN_LEASE_SECONDS, MAX_LEASE_SECONDS, "a number of seconds",
                              read.leaseSeconds, message))
        return false;
    // --force takes no value: given or not.
    read.force = parser.isSet("force");
    options = read;
    return true;
}
