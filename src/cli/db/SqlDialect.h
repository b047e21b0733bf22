#pragma once

#include "DatabaseUrl.h"

#include <QString>

// Where SQLite's and PostgreSQL's SQL differ; everything else is written once for both.
struct SqlDialect
{
    const char *driver;        // the Qt SQL driver: "QSQLITE", "QPSQL"
    const char *package;       // the Debian package that brings it
    const char *idColumn;      // an id that counts up by itself, as a column's type
    const char *begin;         // a transaction that writes: SQLite takes its write lock at once
    const char *migrationLock; // held by the transaction that migrates; "" where begin does
    const char *tableExists;   // one row when the table named by the bound value exists
    const char *nowMs;         // the database's clock, milliseconds since 1970, as an expression
};

const SqlDialect &DialectOf(DatabaseUrl::Kind kind);
