/*
 * Stored history rows become the three outputs the records verb prints. The JSON lines and the CSV
 * both start from HistoryJson's object, so they carry the same fields, while the table reads the
 * record directly.
 */
#include "HistoryOutput.h"

#include "JsonLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

const QStringList CSV_FIELDS{"time",      "host",   "tool",   "board",    "mac",   "bootloader", "file",
                             "bytes",     "fileBytes", "sha256", "format", "crc", "boardCrc",   "slices",
                             "serial",    "result", "status", "reason", "attempts", "seconds"};

QString CsvField(const QJsonValue &value)
{
    QString text = value.isString() ? value.toString()
                   : value.isUndefined() ? QString()
                   : QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    if (text.contains(',') || text.contains('"') || text.contains('\n') || text.contains('\r'))
        text = '"' + text.replace('"', "\"\"") + '"';
    return text;
}

} // namespace

QJsonObject HistoryJson(const StoredResult &row)
{
    QJsonObject object = RecordJson(row.record);
    if (row.serial)
        object.insert("serial", double(*row.serial));
    return object;
}

QByteArray HistoryJsonLines(const QList<StoredResult> &rows)
{
    QByteArray out;
    for (const StoredResult &row : rows)
        out += QByteArray::fromStdString(JsonLine(HistoryJson(row)));
    return out;
}

QByteArray HistoryCsv(const QList<StoredResult> &rows)
{
    QByteArray out = CSV_FIELDS.join(',').toUtf8() + "\r\n";
    for (const StoredResult &row : rows) {
        const QJsonObject object = HistoryJson(row);
        QStringList fields;
        for (const QString &name : CSV_FIELDS)
            fields << CsvField(object.value(name));
        out += fields.join(',').toUtf8() + "\r\n";
    }
    return out;
}

QByteArray HistoryTable(const QList<StoredResult> &rows)
{
    QList<QStringList> lines{{"TIME", "BOARD", "MAC", "SERIAL", "RESULT", "STATUS", "SECONDS", "FILE", "REASON"}};
    for (const StoredResult &row : rows) {
        const BoardRecord &r = row.record;
        lines << QStringList{RecordTime(r.time),
                             r.board,
                             r.mac.isEmpty() ? "-" : r.mac,
                             row.serial ? QString::number(*row.serial) : "-",
                             r.result,
                             QString::number(r.status),
                             QString::number(r.seconds, 'f', 3),
                             r.firmware.file,
                             r.reason};
    }
    // Each column is as wide as its widest cell, header included.
    QVector<int> widths(lines.first().size(), 0);
    for (const QStringList &line : lines) {
        for (int i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], int(line[i].size()));
    }
    QByteArray out;
    for (const QStringList &line : lines) {
        QString text;
        for (int i = 0; i < line.size(); ++i)
            text += i + 1 < line.size() ? line[i].leftJustified(widths[i] + 2) : line[i];
        out += text.trimmed().toUtf8() + '\n';
    }
    // The count line uses the singular only for exactly one row: "1 result", but "0 results".
    return out + QByteArray::number(rows.size()) + (rows.size() == 1 ? " result\n" : " results\n");
}
