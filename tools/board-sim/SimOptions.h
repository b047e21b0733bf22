#pragma once

#include "BoardSimulator.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

struct SimOptions
{
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 6234;
    QHostAddress stranger; // null: no stranger
    QString logPath;
    QString dumpPath;
    double idleExitSeconds = 0.0; // 0: never
    BoardConfig board;
};

enum class ParseResult { Run, Help, Error };

// Parses the program's arguments (argv[0] first). On Help, `message` is the help
// (or version) text; on Error, a one-line reason.
ParseResult ParseSimOptions(const QStringList &arguments, SimOptions &options, QString &message);
