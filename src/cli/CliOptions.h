#pragma once

#include "BoardList.h"
#include "BootLoaderTypes.h"

#include <QString>
#include <QStringList>

struct CliOptions
{
    QString file;
    QString ip = QStringLiteral("192.168.50.2");
    quint16 port = 6234;
    USHORT connectTries = 200; // READ_BOOT_INFO tries, 200 ms apart
    bool check = false;
    bool verify = false;
    bool jump = false;
    bool quiet = false;
    bool json = false;
    // Every board named (--ip, several times or as a range, and --boards), or the default
    // one; more than one makes a fleet run. `ip` and `port` are the first one's.
    QList<BoardAddress> boards;
    int jobs = 0; // children at a time; 0: every board, up to MAX_JOBS
    bool compare = false;
};

constexpr int MAX_JOBS = 64;

enum class CliParse { Run, Help, Version, Error };

// Parses the whole command line (program name first). For Help and Version `message`
// is the text to print; for Error it is the reason, without the program name.
CliParse ParseCliOptions(const QStringList &arguments, CliOptions &options, QString &message);
