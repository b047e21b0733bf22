#pragma once

#include "BoardSimulator.h"
#include "DefaultPort.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <vector>

struct SimOptions
{
    QHostAddress address{QHostAddress::LocalHost}; // the board's; with a range, the first board's
    std::vector<QHostAddress> boards;              // every board, in order: one unless --ip is a range
    bool range = false;                            // --ip named a range: a log and a dump per board
    std::vector<QHostAddress> faultBoards;         // --fault-board; empty: the faults apply to every board
    quint16 port = DEFAULT_BOOTLOADER_PORT;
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

// What `board` is configured with: everything given, less the faults when --fault-board
// names other boards.
BoardConfig BoardConfigFor(const SimOptions &options, const QHostAddress &board);

// A board's own file in a range: `path` with "-ADDRESS" before the file name's extension
// ("sim.log" becomes "sim-127.0.0.10.log", "dump" becomes "dump-127.0.0.10").
QString BoardFilePath(const QString &path, const QHostAddress &board);
