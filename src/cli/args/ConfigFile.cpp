/*
 * Reads INI-like configuration files into entries, then merges them into option defaults for one
 * verb. ReadConfigFile keeps every key with its section and its path:line source. ConfigDefaults
 * checks each entry against the known options and the verb's options, and takes those meant for
 * this verb. A later file overrides an earlier one, and within one file a [verb] section overrides
 * the top.
 */
#include "ConfigFile.h"

#include "ParseArguments.h"

#include <QFile>

namespace {

QByteArray Unquoted(const QByteArray &value)
{
    // Strips one pair of matching quotes: 'abc' and "abc" both give abc, while "abc' or a lone
    // quote stay as they are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// The entries of one file and section, key by key, in their order.
struct Place
{
    // Keys in first-seen order; a repeated key appends to its own list instead of adding a second
    // pair.
    QList<QPair<QString, QList<OptionValue>>> keys;

    void Add(const QString &key, const OptionValue &value)
    {
        for (auto &each : keys) {
            if (each.first == key) {
                each.second << value;
                return;
            }
        }
        keys.append({key, {value}});
    }
};

bool CheckEntry(const ConfigEntry &entry, const QString &verb, const OptionBlock &verbOptions,
                const OptionBlock &known, const QStringList &sections, bool &taken, QString &error)
{
    const QString &where = entry.value.source;
    if (!entry.section.isEmpty() && !sections.contains(entry.section)) {
        error = QString("%1: [%2]: no such verb (%3)").arg(where, entry.section, sections.join(", "));
        return false;
    }
    const Option *option = FindOption(known, entry.key);
    if (!option) {
        error = QString("%1: unknown key '%2'").arg(where, entry.key);
        return false;
    }
    // A flag accepts only the exact words true and false; yes, 1 or TRUE are errors.
    if (option->IsFlag() && entry.value.text != "true" && entry.value.text != "false") {
        error = QString("%1: %2 = %3: not true or false").arg(where, entry.key, entry.value.text);
        return false;
    }
    const bool verbTakes = FindOption(verbOptions, entry.key) != nullptr;
    if (entry.section == verb && !verbTakes) {
        error = QString("%1: %2 takes no --%3").arg(where, verb, entry.key);
        return false;
    }
    // A key in another verb's section, or a top key this verb does not take, is still validated
    // but not taken.
    taken = verbTakes && (entry.section.isEmpty() || entry.section == verb);
    return true;
}

} // namespace

bool ReadConfigFile(const QString &path, QList<ConfigEntry> &entries, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QString("%1: cannot read: %2").arg(path, file.errorString());
        return false;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    QString section;
    for (int i = 0; i < lines.size(); ++i) {
        const QString where = QString("%1:%2").arg(path).arg(i + 1);
        // trimmed also removes a trailing \r, so files with CRLF line endings read the same.
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = QString::fromLocal8Bit(line.mid(1, line.size() - 2).trimmed());
            continue;
        }
        const int equals = line.indexOf('=');
        // Requiring equals > 0 rejects both a line with no '=' and a line starting with '=', each
        // as the same error with its path:line.
        const QByteArray key = equals > 0 ? line.left(equals).trimmed() : QByteArray();
        if (key.isEmpty()) {
            error = QString("%1: not 'key = value' or '[verb]': %2").arg(where, QString::fromLocal8Bit(line));
            return false;
        }
        const QByteArray value = Unquoted(line.mid(equals + 1).trimmed());
        entries << ConfigEntry{section, QString::fromLocal8Bit(key),
                               OptionValue{QString::fromLocal8Bit(value), value, where}};
    }
    return true;
}

bool ConfigDefaults(const QList<QList<ConfigEntry>> &files, const QString &verb, const OptionBlock &verbOptions,
                    const OptionBlock &known, const QStringList &sections, OptionValues &defaults, QString &error)
{
    OptionValues read;
    for (const QList<ConfigEntry> &entries : files) {
        Place top;
        Place own;
        for (const ConfigEntry &entry : entries) {
            bool taken = false;
            if (!CheckEntry(entry, verb, verbOptions, known, sections, taken, error))
                return false;
            if (taken)
                (entry.section.isEmpty() ? top : own).Add(entry.key, entry.value);
        }
        // The top section is applied before the own section, so a [verb] value replaces the file's
        // top value for the same key.
        for (const Place *place : {&top, &own}) {
            for (const auto &each : place->keys) {
                const Option *option = FindOption(known, each.first);
                if (!option->repeats && !CheckOneValue(each.first, each.second, error)) {
                    error = each.second.last().source + ": " + error;
                    return false;
                }
                // A flag set false clears what a file or section before it set.
                const bool cleared = option->IsFlag() && each.second.last().text == "false";
                QList<OptionValue> values = option->repeats ? each.second : QList<OptionValue>{each.second.last()};
                if (option->IsFlag())
                    values = {OptionValue{QString(), QByteArray(), each.second.last().source}};
                // Replace swaps the whole list, so a repeating key in a later file or section
                // replaces earlier values instead of adding to them. For example, jump = true in
                // one file followed by [flash] jump = false in the next leaves jump unset.
                read.Replace(each.first, cleared ? QList<OptionValue>{} : values);
            }
        }
    }
    // Defaults are written only on success; any error returns early and leaves them unchanged.
    defaults = read;
    return true;
}
