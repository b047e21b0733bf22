/*
 * Reads one whole-number option with ParseBoundedNumber. It sets value only when the text parses
 * within low..high, and otherwise fills message with the option, its text and the range.
 */
#include "NumericOption.h"

#include "NumberText.h"

#include "OptionValues.h"

bool ReadNumericOption(const OptionValues &parser, const QString &name, std::uint64_t low, std::uint64_t high,
                       const char *what, std::uint64_t &value, QString &message)
{
    // An option not given succeeds and keeps the default.
    if (!parser.isSet(name))
        return true;
    const QString text = parser.value(name);
    const std::optional<std::uint64_t> number = ParseBoundedNumber(text.toStdString(), low, high);
    if (!number) {
        message = QString("--%1 %2: not %3 (%4..%5)").arg(name, text, what).arg(low).arg(high);
        return false;
    }
    value = *number;
    return true;
}
