#pragma once

#include "BootLoaderTypes.h"

#include <QString>
#include <QStringList>

struct CliOptions
{
    QString file;
    QByteArray fileName; // the file's name as the OS gave it, when known
    QString ip = QStringLiteral("192.168.50.2");
    quint16 port = 6234;
    USHORT connectTries = 200; // READ_BOOT_INFO tries, 200 ms apart
    bool check = false;
    bool verify = false;
    bool jump = false;
    bool quiet = false;
    bool json = false;
};

enum class CliParse { Run, Help, Version, Error };

// Parses the whole command line (program name first). For Help and Version `message`
// is the text to print; for Error it is the reason, without the program name.
CliParse ParseCliOptions(const QStringList &arguments, CliOptions &options, QString &message);
