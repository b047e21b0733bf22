#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// A pseudo-terminal a test gives a program as its standard error, and what that
// program wrote there read back as a terminal shows it: line breaks as CR LF.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // A terminal of `columns` x `rows`; false with the reason in `error`.
    bool open(QString &error, int columns = 100, int rows = 30);
    QString name() const { return name_; }
    // Everything written to it so far, since it was opened.
    QByteArray Drain();

private:
    int leader_ = -1;
    QString name_;
    QByteArray screen_;
};

// The test's environment with TERM set to `term`, or without TERM where it is empty.
QProcessEnvironment TerminalEnvironment(const QString &term);
