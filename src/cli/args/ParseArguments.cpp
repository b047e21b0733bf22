#include "ParseArguments.h"

namespace {

const Option *FindShort(const OptionBlock &table, char c)
{
    for (const Option &each : table) {
        if (each.shortName == c)
            return &each;
    }
    return nullptr;
}

OptionValue FromArgument(const QByteArray &bytes)
{
    return OptionValue{QString::fromLocal8Bit(bytes), bytes, QString()};
}

// One long option at arguments[i], its value perhaps the next argument.
bool ReadLong(const QList<QByteArray> &arguments, int &i, const OptionBlock &table, OptionValues &values,
              QString &error)
{
    const QByteArray &argument = arguments[i];
    const int equals = argument.indexOf('=');
    const QByteArray nameBytes = argument.mid(2, equals < 0 ? -1 : equals - 2);
    const QString name = QString::fromLocal8Bit(nameBytes);
    const Option *option = FindOption(table, name);
    if (!option) {
        error = QString("Unknown option '%1'.").arg(name);
        return false;
    }
    if (option->IsFlag()) {
        if (equals >= 0) {
            error = QString("Unexpected value after '--%1'.").arg(name);
            return false;
        }
        values.Add(name, OptionValue{});
        return true;
    }
    if (equals >= 0) {
        values.Add(name, FromArgument(argument.mid(equals + 1)));
        return true;
    }
    if (i + 1 >= arguments.size()) {
        error = QString("Missing value after '--%1'.").arg(name);
        return false;
    }
    values.Add(name, FromArgument(arguments[++i]));
    return true;
}

bool ReadShort(const QByteArray &argument, const OptionBlock &table, OptionValues &values, QString &error)
{
    for (int k = 1; k < argument.size(); ++k) {
        const Option *option = FindShort(table, argument[k]);
        if (!option || !option->IsFlag()) {
            error = QString("Unknown option '%1'.").arg(QString::fromLocal8Bit(argument.mid(k, 1)));
            return false;
        }
        values.Add(option->name, OptionValue{});
    }
    return true;
}

} // namespace

bool CheckOneValue(const QString &name, const QList<OptionValue> &values, QString &error)
{
    for (const OptionValue &each : values) {
        if (each.bytes != values.first().bytes) {
            error = QString("--%1 given twice ('%2', '%3'): it takes one value")
                        .arg(name, WithoutPassword(values.first().text), WithoutPassword(each.text));
            return false;
        }
    }
    return true;
}

bool ParseArguments(const QList<QByteArray> &arguments, const OptionBlock &table, OptionValues &values,
                    QString &error)
{
    OptionValues read;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.startsWith('-')) {
            read.AddPositional(FromArgument(argument));
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument.startsWith("--")) {
            if (!ReadLong(arguments, i, table, read, error))
                return false;
        } else if (!ReadShort(argument, table, read, error)) {
            return false;
        }
    }
    for (const auto &each : read.all()) {
        const Option *option = FindOption(table, each.first);
        if (!option->repeats && !option->IsFlag() && !CheckOneValue(each.first, each.second, error))
            return false;
    }
    values = read;
    return true;
}
