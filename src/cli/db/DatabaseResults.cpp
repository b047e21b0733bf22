/*
 * Each board's record is written as one row of results, and rows are read back for the history.
 * COLUMNS fixes one order shared by the INSERT's twenty placeholders and by ReadRow's indexes 1 to
 * 20, which come after id at index 0. Text, Number and Optional map empty or absent values to NULL
 * and back.
 */
#include "Database.h"

#include <QSqlQuery>

namespace {

const char *const COLUMNS = "time_utc, host, tool, board, mac, bootloader, file, bytes, file_bytes, sha256, format, "
                            "crc, board_crc, slices, serial, result, status, reason, attempts, seconds";

// An empty text or an unset number is NULL: the record leaves such fields out.
QVariant Text(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

template <typename T>
QVariant Number(const std::optional<T> &value)
{
    // A typed null QVariant binds as SQL NULL; a set value is widened to qint64 whatever T is.
    return value ? QVariant(qint64(*value)) : QVariant(QVariant::LongLong);
}

template <typename T>
std::optional<T> Optional(const QVariant &value)
{
    // NULL reads back as nullopt, and any other value as T built from its 64-bit value, which
    // reverses what Number does.
    return value.isNull() ? std::nullopt : std::optional<T>(T(value.toLongLong()));
}

// A row of SELECT id, COLUMNS.
StoredResult ReadRow(const QSqlQuery &q)
{
    StoredResult row;
    BoardRecord &r = row.record;
    // The time text is parsed as ISO text with milliseconds and converted to UTC.
    r.time = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs).toUTC();
    r.host = q.value(2).toString();
    r.tool = q.value(3).toString();
    r.board = q.value(4).toString();
    r.mac = q.value(5).toString();
    r.bootloader = q.value(6).toString();
    r.firmware.file = q.value(7).toString();
    r.firmware.dataBytes = q.value(8).toULongLong();
    r.firmware.fileBytes = q.value(9).toULongLong();
    r.firmware.sha256 = q.value(10).toString();
    r.firmware.format = q.value(11).toString();
    r.firmware.crc = std::uint16_t(q.value(12).toUInt());
    r.boardCrc = Optional<int>(q.value(13));
    r.slices = Optional<int>(q.value(14));
    row.serial = Optional<qint64>(q.value(15));
    r.result = q.value(16).toString();
    r.status = q.value(17).toInt();
    r.reason = q.value(18).toString();
    r.attempts = q.value(19).toInt();
    r.seconds = q.value(20).toDouble();
    return row;
}

} // namespace

bool Database::InsertResult(const StoredResult &row, DbError &error)
{
    if (!Ready(error))
        return false;
    const BoardRecord &r = row.record;
    // A statement of its own commits before it returns, in both databases.
    return Run(QString("INSERT INTO results (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                   .arg(COLUMNS),
               {RecordTime(r.time), r.host, r.tool, r.board, Text(r.mac), Text(r.bootloader), r.firmware.file,
                qint64(r.firmware.dataBytes), qint64(r.firmware.fileBytes), r.firmware.sha256, r.firmware.format,
                int(r.firmware.crc), Number(r.boardCrc), Number(r.slices), Number(row.serial), r.result, r.status,
                Text(r.reason), r.attempts, r.seconds},
               error);
}

bool Database::History(const HistoryFilter &filter, QList<StoredResult> &rows, DbError &error)
{
    if (!Ready(error))
        return false;
    QStringList where;
    QVariantList values;
    const auto add = [&](const QString &condition, const QVariantList &bound) {
        where << condition;
        values << bound;
    };
    // Each set filter adds one condition and its bound values in the same order, so placeholders
    // and values stay aligned; with no filter set, every row is selected.
    if (!filter.address.isEmpty())
        add("board LIKE ?", {filter.address + ":%"});
    if (!filter.board.isEmpty())
        add("board = ?", {filter.board});
    if (!filter.mac.isEmpty())
        add("mac = ?", {filter.mac});
    if (filter.serial)
        add("serial = ?", {*filter.serial});
    if (filter.since.isValid())
        add("time_utc >= ?", {RecordTime(filter.since)});
    // since is inclusive and until exclusive; both compare time texts, which sort in time order.
    if (filter.until.isValid())
        add("time_utc < ?", {RecordTime(filter.until)});
    if (!filter.result.isEmpty())
        add("result = ?", {filter.result});
    QString sql = QString("SELECT id, %1 FROM results").arg(COLUMNS);
    if (!where.isEmpty())
        sql += " WHERE " + where.join(" AND ");
    // The latest so many, then put oldest first.
    if (filter.limit > 0) {
        // Example: limit 2 over times t1, t2, t3 keeps t3 and t2 in the inner query, and the outer
        // ORDER BY prints t2, t3. The limit's value is appended last, matching its placeholder
        // after the WHERE's.
        sql = QString("SELECT * FROM (%1 ORDER BY time_utc DESC, id DESC LIMIT ?) AS latest").arg(sql);
        values << filter.limit;
    }
    sql += " ORDER BY time_utc, id";

    QSqlQuery query(Connection());
    if (!Run(query, sql, values, error))
        return false;
    // rows is cleared only after the query has run, so on failure it keeps what it held.
    rows.clear();
    while (query.next())
        rows << ReadRow(query);
    return true;
}
