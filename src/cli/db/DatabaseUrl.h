#pragma once

#include <QString>

// Where the factory's records live: `sqlite:PATH` (one station's file) or
// `postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME` (also `postgres://`), the user,
// password and database name percent-decoded. Without a password in the URL libpq reads
// PGPASSWORD and ~/.pgpass itself.
struct DatabaseUrl
{
    enum class Kind { Sqlite, Postgresql };
    Kind kind = Kind::Sqlite;
    QString scheme;   // as given: "sqlite", "postgresql" or "postgres"
    QString path;     // sqlite
    QString user;     // empty: libpq's default
    QString password; // empty: libpq's PGPASSWORD or ~/.pgpass
    QString host;
    int port = 0;     // 0: libpq's default
    QString name;     // the database

    // The URL for messages: the password, where one is given, as "***".
    QString Shown() const;
};

// False with "database URL 'SHOWN': what is wrong" (the password masked) for anything
// that is not one of the two forms.
bool ParseDatabaseUrl(const QString &text, DatabaseUrl &url, QString &error);

