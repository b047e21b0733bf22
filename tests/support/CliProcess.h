#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class SimProcess;

// ostrelin-cli run by a test as a user runs it, and what it printed read back.

// This build's ostrelin-cli, also under a sanitizer: the program under test.
QString CliProgram();

struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0; // from start to exit
};

struct CliOptions
{
    int timeoutMs = 60000;          // longer counts as hung: the program is killed
    QByteArray input;               // all of its standard input
    QString program = CliProgram(); // e.g. a shell that runs ostrelin-cli in its turn
    // Standard error on a pseudo-terminal, with TERM set to this (empty: unset); the
    // result's `err` is then what the terminal got, its line breaks CR LF.
    std::optional<QString> terminal;
    QStringList environment;        // NAME=VALUE over the test's own environment
};

// Runs the program to its end inside an event loop, so that the test's own sockets see
// datagrams as they come. False (with the reason) when it cannot start, crashes or hangs;
// any exit code is a result.
bool RunCli(const QStringList &arguments, CliResult &result, QString &error, const CliOptions &options = {});

// The lines of a text, the last line's break not taken for an empty line after it.
QStringList Lines(const QByteArray &text);

// One JSON object per line, as --json prints them; an empty list and the line in `error`
// as soon as one line is anything else, an empty line included. Each line must be an
// event that docs/events.schema.json describes: one that it refuses fails the running
// test there, with the line and the validator's reason, and the events are returned all
// the same, so that the test's own checks go on.
QList<QJsonObject> JsonLines(const QByteArray &out, QString &error);

// Event names with each run of "progress" written once as "progress*"; only the events
// of `board` when one is named.
QString EventShape(const QList<QJsonObject> &events, const QString &board = QString());

// Sends the simulator a datagram that it logs as cmd=- and waits for that line. It reads
// its socket in order, so once the marker is in the transcript, everything the program
// sent before it ended is there too. Only a marker logged after the call counts: a
// transcript may hold earlier fences.
bool Fence(const SimProcess &sim, QString &error);
