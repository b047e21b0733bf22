#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A value as the user gave it: its text, its own bytes (a name that is not valid in the
// locale's encoding must reach the system unchanged) and where it came from.
struct OptionValue
{
    QString text;
    QByteArray bytes;
    QString source; // "" for the command line, "FILE:LINE" for a config file
};

// The options and arguments of one command line, read against a table of options
// (ParseArguments), perhaps over a config file's defaults. A flag has one empty value
// each time it is given. Options keep the order in which they were first given.
class OptionValues
{
public:
    bool isSet(const QString &name) const { return Find(name) != nullptr; }
    int count(const QString &name) const;
    QString value(const QString &name) const;   // the last value, or ""
    QByteArray bytes(const QString &name) const; // the last value's bytes
    QStringList values(const QString &name) const;
    QList<QByteArray> allBytes(const QString &name) const;
    QString source(const QString &name) const; // the last value's source
    QStringList optionNames() const;
    QStringList positionalArguments() const;
    QList<QByteArray> positionalBytes() const;

    void Add(const QString &name, const OptionValue &value);
    // Every value of `name` replaced by `values`: a command line over a config file.
    void Replace(const QString &name, const QList<OptionValue> &values);
    void Remove(const QString &name);
    void AddPositional(const OptionValue &value) { positional_ << value; }
    const QList<OptionValue> &positional() const { return positional_; }
    const QList<OptionValue> *Find(const QString &name) const;
    const QList<QPair<QString, QList<OptionValue>>> &all() const { return options_; }

private:
    QList<QPair<QString, QList<OptionValue>>> options_;
    QList<OptionValue> positional_;
};

// A value as messages show it: a URL's password ("scheme://user:PASSWORD@host") as
// "***", so that none is ever printed; any other text as it is.
QString WithoutPassword(const QString &text);
