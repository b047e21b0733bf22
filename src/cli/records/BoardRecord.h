#pragma once

#include "FirmwareIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One board's result as the factory keeps it: a line of --report, a testcase of --junit.
// Empty texts and an empty boardCrc are fields the record leaves out.
struct BoardRecord
{
    QDateTime time = QDateTime::currentDateTimeUtc(); // when the result was known
    QString host;                                     // this machine's name
    QString tool;                                     // Ostrelin's version
    QString board;                                    // "ADDRESS:PORT"
    QString mac;                                      // "aa:bb:cc:dd:ee:ff", where the host knows it
    QString bootloader;                               // "MAJOR:MINOR" as the window prints it
    FirmwareIdentity firmware;
    std::optional<int> boardCrc; // where the board reported one
    std::optional<int> slices;   // the slices of the range whose CRC was checked, where any was
    QString result;              // verified, upgraded, jumped, unchanged, failed, interrupted
    int status = 0;              // the board's exit status
    QString reason;              // why it failed or was interrupted
    int attempts = 1;
    double seconds = 0;
    std::optional<qint64> serial; // --serial-at: the serial number written into the board

    bool Failed() const { return result == "failed" || result == "interrupted"; }
    bool Skipped() const { return result == "unchanged"; }
};

// A record with the time, the host and the tool filled in.
BoardRecord NewBoardRecord();

// "2024-05-01T12:34:56.789Z".
QString RecordTime(const QDateTime &time);

QJsonObject RecordJson(const BoardRecord &record);
// The record as one line of compact JSON, its line break included.
QByteArray RecordLine(const BoardRecord &record);
