/*
 * The SQL that builds each schema version is kept here. MigrationTo(1) creates all four tables and
 * their indexes; any other version yields no statements.
 */
#include "Schema.h"

namespace {

// Times are UTC texts as the records write them ("2025-03-04T09:12:44.318Z"): they sort
// as they read, alike in both databases and in a CSV export.
QStringList Version1(const SqlDialect &dialect)
{
    // The id column's type comes from the dialect, an autoincrementing integer primary key in
    // each.
    const QString id = dialect.idColumn;
    // The nullable columns are the fields a record may leave out, which the inserts bind as NULL.
    // UNIQUE (pool, serial) lets each serial exist once per pool. Because board is the leases key,
    // each board has one holder, and that is the conflict the lease upsert relies on.
    return {
        "CREATE TABLE results ("
        " id " + id + ","
        " time_utc TEXT NOT NULL,"
        " host TEXT NOT NULL,"
        " tool TEXT NOT NULL,"
        " board TEXT NOT NULL,"
        " mac TEXT,"
        " bootloader TEXT,"
        " file TEXT NOT NULL,"
        " bytes BIGINT NOT NULL,"
        " file_bytes BIGINT NOT NULL,"
        " sha256 TEXT NOT NULL,"
        " format TEXT NOT NULL,"
        " crc INTEGER NOT NULL,"
        " board_crc INTEGER,"
        " slices INTEGER,"
        " serial BIGINT,"
        " result TEXT NOT NULL,"
        " status INTEGER NOT NULL,"
        " reason TEXT,"
        " attempts INTEGER NOT NULL,"
        " seconds DOUBLE PRECISION NOT NULL)",
        "CREATE INDEX results_time ON results (time_utc)",
        "CREATE INDEX results_board ON results (board)",
        "CREATE INDEX results_mac ON results (mac)",
        "CREATE INDEX results_serial ON results (serial)",
        "CREATE TABLE serial_pools ("
        " pool TEXT PRIMARY KEY,"
        " next_serial BIGINT NOT NULL)",
        "CREATE TABLE serials ("
        " id " + id + ","
        " pool TEXT NOT NULL,"
        " serial BIGINT NOT NULL,"
        " mac TEXT,"
        " board TEXT NOT NULL,"
        " station TEXT NOT NULL,"
        " state TEXT NOT NULL CHECK (state IN ('assigned', 'programmed', 'void')),"
        " assigned_at TEXT NOT NULL,"
        " programmed_at TEXT,"
        " voided_at TEXT,"
        " UNIQUE (pool, serial))",
        "CREATE INDEX serials_mac ON serials (pool, mac)",
        "CREATE INDEX serials_state ON serials (state)",
        "CREATE TABLE leases ("
        " board TEXT PRIMARY KEY,"
        " station TEXT NOT NULL,"
        " expires_ms BIGINT NOT NULL,"
        " taken_at TEXT NOT NULL)",
    };
}

} // namespace

QStringList MigrationTo(int version, const SqlDialect &dialect)
{
    switch (version) {
    case 1:
        return Version1(dialect);
    default:
        return {};
    }
}
