#pragma once

#include "CommandTimings.h"
#include "ScanOptions.h"

#include <QString>
#include <QStringList>

struct CliOptions
{
    QString file;
    QString ip = QStringLiteral("192.168.50.2");
    quint16 port = 6234;
    // The window's tries and delays; --connect-timeout sets the READ_BOOT_INFO tries.
    CommandTiming connect = CommandTimings::ReadBootInfo;
    CommandTiming erase = CommandTimings::EraseFlash;
    CommandTiming program = CommandTimings::ProgramFlash;
    CommandTiming crc = CommandTimings::ReadCrc;
    bool check = false;
    bool verify = false;
    bool jump = false;
    bool quiet = false;
    bool json = false;
    ScanOptions scan; // --scan replaces the upgrade
};

enum class CliParse { Run, Help, Version, Error };

// Parses the whole command line (program name first). For Help and Version `message`
// is the text to print; for Error it is the reason, without the program name.
CliParse ParseCliOptions(const QStringList &arguments, CliOptions &options, QString &message);
