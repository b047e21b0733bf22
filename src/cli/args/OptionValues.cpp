#include "OptionValues.h"

const QList<OptionValue> *OptionValues::Find(const QString &name) const
{
    for (const auto &each : options_) {
        if (each.first == name)
            return &each.second;
    }
    return nullptr;
}

int OptionValues::count(const QString &name) const
{
    const QList<OptionValue> *found = Find(name);
    return found ? found->size() : 0;
}

QString OptionValues::value(const QString &name) const
{
    const QList<OptionValue> *found = Find(name);
    return found ? found->last().text : QString();
}

QByteArray OptionValues::bytes(const QString &name) const
{
    const QList<OptionValue> *found = Find(name);
    return found ? found->last().bytes : QByteArray();
}

QString OptionValues::source(const QString &name) const
{
    const QList<OptionValue> *found = Find(name);
    return found ? found->last().source : QString();
}

QStringList OptionValues::values(const QString &name) const
{
    QStringList list;
    if (const QList<OptionValue> *found = Find(name)) {
        for (const OptionValue &each : *found)
            list << each.text;
    }
    return list;
}

QList<QByteArray> OptionValues::allBytes(const QString &name) const
{
    QList<QByteArray> list;
    if (const QList<OptionValue> *found = Find(name)) {
        for (const OptionValue &each : *found)
            list << each.bytes;
    }
    return list;
}

QStringList OptionValues::optionNames() const
{
    QStringList names;
    for (const auto &each : options_)
        names << each.first;
    return names;
}

QStringList OptionValues::positionalArguments() const
{
    QStringList list;
    for (const OptionValue &each : positional_)
        list << each.text;
    return list;
}

QList<QByteArray> OptionValues::positionalBytes() const
{
    QList<QByteArray> list;
    for (const OptionValue &each : positional_)
        list << each.bytes;
    return list;
}

void OptionValues::Add(const QString &name, const OptionValue &value)
{
    for (auto &each : options_) {
        if (each.first == name) {
            each.second << value;
            return;
        }
    }
    options_.append({name, {value}});
}

void OptionValues::Replace(const QString &name, const QList<OptionValue> &values)
{
    Remove(name);
    if (!values.isEmpty())
        options_.append({name, values});
}

void OptionValues::Remove(const QString &name)
{
    for (int i = 0; i < options_.size(); ++i) {
        if (options_[i].first == name) {
            options_.removeAt(i);
            return;
        }
    }
}

QString WithoutPassword(const QString &text)
{
    const int slashes = text.indexOf("://");
    if (slashes < 0)
        return text;
    const QString rest = text.mid(slashes + 3);
    // The user information ends at the last '@': a password may hold an unescaped one.
    const int at = rest.lastIndexOf('@');
    const int colon = rest.indexOf(':');
    if (at < 0 || colon < 0 || colon > at)
        return text;
    return text.left(slashes + 3) + rest.left(colon + 1) + "***" + rest.mid(at);
}
