#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Datagrams a board might send as its READ_BOOT_INFO answer, with what every reader of
// answers (an upgrade's engine, the scan, the station's poll) must make of each: the
// version when it is taken, nothing when it is refused. One table for all of them.
struct AnswerDatagram
{
    const char *name;
    QByteArray bytes;
    bool taken;
    int major; // the version of the frame that must be read, when taken
    int minor;
};

QList<AnswerDatagram> BootInfoAnswerDatagrams();

// The table as the current test's data: columns "datagram" (QByteArray), "taken" (bool),
// "major" and "minor" (int), one row per datagram.
void AddBootInfoAnswerRows();
