/*
 * Builds one board's record and turns it into the JSON object and the single JSON line that the
 * --report file and the JUnit <system-out> both carry. NewBoardRecord fills in the machine's
 * fields, RecordJson maps each field to its key, and RecordLine serializes that object through
 * JsonLine.
 */
#include "BoardRecord.h"

#include "JsonLine.h"
#include "OstrelinVersion.h"

#include <QSysInfo>

BoardRecord NewBoardRecord()
{
    BoardRecord record;
    record.host = QSysInfo::machineHostName();
    record.tool = QStringLiteral(OSTRELIN_VERSION);
    return record;
}

QString RecordTime(const QDateTime &time)
{
    // Converting to UTC first makes the text end in "Z", whatever zone `time` was in.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject RecordJson(const BoardRecord &r)
{
    // The seconds are rounded to milliseconds: 1.23456 becomes qRound64(1234.56) = 1235, then
    // 1.235.
    QJsonObject o{{"time", RecordTime(r.time)},
                  {"host", r.host},
                  {"tool", r.tool},
                  {"board", r.board},
                  {"file", r.firmware.file},
                  {"bytes", qint64(r.firmware.dataBytes)},
                  {"fileBytes", qint64(r.firmware.fileBytes)},
                  {"sha256", r.firmware.sha256},
                  {"format", r.firmware.format},
                  {"crc", int(r.firmware.crc)},
                  {"result", r.result},
                  {"status", r.status},
                  {"attempts", r.attempts},
                  {"seconds", qRound64(r.seconds * 1000) / 1000.0}};
    // An empty text leaves its key out of the object rather than writing "".
    const auto optional = [&o](const char *key, const QString &value) {
        if (!value.isEmpty())
            o.insert(key, value);
    };
    optional("mac", r.mac);
    optional("bootloader", r.bootloader);
    optional("reason", r.reason);
    if (r.boardCrc)
        o.insert("boardCrc", *r.boardCrc);
    if (r.slices)
        o.insert("slices", *r.slices);
    // The serial goes in as a JSON number, which is a double, so it is exact only up to 2^53.
    if (r.serial)
        o.insert("serial", double(*r.serial));
    return o;
}

QByteArray RecordLine(const BoardRecord &record)
{
    return QByteArray::fromStdString(JsonLine(RecordJson(record)));
}
