#pragma once

#include "DefaultPort.h"

#include <QList>
#include <QString>
#include <QStringList>

// One board of a run: its bootloader's address and port, and where the user named it
// (for messages: "--ip 10.0.0.1-9", "boards.txt:4").
struct BoardAddress
{
    QString ip;
    quint16 port = DEFAULT_BOOTLOADER_PORT;
    QString source;

    // "ip:port", the board's name in the fleet's lines and JSON.
    QString Text() const { return ip + ':' + QString::number(port); }
};

// One --ip value, appended to `boards`: "A.B.C.D", or "A.B.C.D-E" for the boards D to E
// of the last octet. False, with the reason in `error`, for anything else.
bool ParseIpArgument(const QString &text, quint16 port, QList<BoardAddress> &boards, QString &error);

// The text of a --boards file named `source`, appended to `boards`: one "ADDRESS" or
// "ADDRESS:PORT" a line; blank lines and everything after a '#' are skipped. False, with
// the file, the line and the reason in `error`, at the first line that is none of these.
bool ParseBoardsText(const QString &text, const QString &source, quint16 port, QList<BoardAddress> &boards,
                     QString &error);

// False, naming both places in `error`, when one IPv4 address appears twice (whatever the
// ports): two conversations with one board would corrupt its flash.
bool CheckDistinct(const QList<BoardAddress> &boards, QString &error);

