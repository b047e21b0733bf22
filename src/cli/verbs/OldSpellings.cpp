/*
 * Turns a command line written without a verb into one of the verbs. OldSpellingOf tells whether
 * an option name is such a spelling. RewriteOldSpelling picks scan, check, compare or flash from
 * the options that are set, drops the old mode options, and refuses the combinations the old
 * spellings refused, with a message. Scan goes through RewriteScan, which checks the station and
 * scan options and then moves the --scan range into the positional arguments.
 */
#include "OldSpellings.h"

#include "OptionValues.h"
#include "ScanOptions.h"
#include "StationOptions.h"

#include <utility>

namespace {

bool RewriteScan(OptionValues &values, QString &message)
{
    StationOptions unused;
    if (!ReadStationOptions(values, false, unused, message) || !CheckOldScanLine(values, message))
        return false;
    // The list is copied, not bound by reference, so it outlives the Remove below; its first value
    // becomes the verb's RANGE argument.
    const QList<OptionValue> range = *values.Find("scan");
    values.Remove("scan");
    values.AddPositional(range.first());
    return true;
}

// What --check and --compare refuse beside them: the old spelling had no verb to name.
bool CheckCombination(const OptionValues &values, bool check, bool compare, QString &message)
{
    for (const char *mode : {"check", "compare"}) {
        if (values.isSet(mode) && (values.isSet("report") || values.isSet("junit"))) {
            message = QString("--%1 flashes no board; --report and --junit record upgrades").arg(mode);
            return false;
        }
    }
    // An upgrade's own options: the first one given, and what it does.
    const std::pair<QString, QString> upgradeOnly =
        values.isSet("jump")           ? std::pair{"--jump", "follows an upgrade"}
        : values.isSet("skip-current") ? std::pair{"--skip-current", "comes before an upgrade"}
        : values.isSet("attempts")     ? std::pair{"--attempts", "repeats an upgrade"}
                                       : std::pair{"", ""};
    // Compare is tested before check, so --check and --compare together always get the compare
    // message: "--compare reads the board's CRC only; --check reads the file only".
    if (compare && (check || !upgradeOnly.first.isEmpty())) {
        message = QString("--compare reads the board's CRC only; %1")
                      .arg(check ? "--check reads the file only" : upgradeOnly.first + " " + upgradeOnly.second);
        return false;
    }
    if (check && (values.isSet("verify") || !upgradeOnly.first.isEmpty())) {
        message = QString("--check reads the file only; %1 needs a board")
                      .arg(values.isSet("verify") ? "--verify" : upgradeOnly.first);
        return false;
    }
    return true;
}

} // namespace

const Verb *OldSpellingOf(const QString &name)
{
    return name == "check" || name == "compare" || name == "scan" ? FindVerb(name) : nullptr;
}

bool RewriteOldSpelling(OptionValues &values, const Verb *&verb, QString &message)
{
    // --scan is tested first: when it is asked, --check and --compare are neither checked nor
    // removed here.
    if (ScanAsked(values)) {
        verb = &ScanVerb();
        return RewriteScan(values, message);
    }
    const bool check = values.isSet("check");
    const bool compare = values.isSet("compare");
    if (!CheckCombination(values, check, compare, message))
        return false;
    values.Remove("check");
    values.Remove("compare");
    // Both set never reaches here, since CheckCombination refused that; neither set means the
    // plain 'ostrelin-cli [options] FILE.hex', a flash.
    verb = check ? &CheckVerb() : compare ? &CompareVerb() : &FlashVerb();
    return true;
}
