#include "SqlDialect.h"

namespace {

const SqlDialect SQLITE{
    "QSQLITE",
    "libqt5sql5-sqlite",
    "INTEGER PRIMARY KEY AUTOINCREMENT",
    "BEGIN IMMEDIATE",
    "",
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
    "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)",
};

// The leases compare expiry times of stations on different hosts: the server's clock is
// the one they share. The migration lock is an advisory lock: two stations starting at
// once on an empty database must not both create the tables.
const SqlDialect POSTGRESQL{
    "QPSQL",
    "libqt5sql5-psql",
    "BIGSERIAL PRIMARY KEY",
    "BEGIN",
    "SELECT pg_advisory_xact_lock(6234034)",
    "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = ?",
    "CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)",
};

} // namespace

const SqlDialect &DialectOf(DatabaseUrl::Kind kind)
{
    return kind == DatabaseUrl::Kind::Sqlite ? SQLITE : POSTGRESQL;
}
