/*
 * This adapts Database to the RecordSink interface: Open parses the URL and opens the database,
 * and Store writes each record as one results row.
 */
#include "DatabaseSink.h"

#include "Database.h"
#include "DatabaseUrl.h"

std::unique_ptr<DatabaseSink> DatabaseSink::Open(const QString &urlText, QString &error, bool &badUrl)
{
    badUrl = false;
    DatabaseUrl url;
    QString message;
    if (!ParseDatabaseUrl(urlText, url, message)) {
        badUrl = true;
        error = "--db: " + message;
        return nullptr;
    }
    DbError failed;
    std::unique_ptr<Database> database = Database::Open(url, failed);
    if (!database) {
        error = "--db: " + failed.text;
        return nullptr;
    }
    // The sink's name shows the URL with any password masked, so messages can name it.
    return std::unique_ptr<DatabaseSink>(new DatabaseSink(std::move(database), "--db " + url.Shown()));
}

DatabaseSink::DatabaseSink(std::unique_ptr<Database> database, QString name)
    : database_(std::move(database))
    , name_(std::move(name))
{}

DatabaseSink::~DatabaseSink() = default;

bool DatabaseSink::Store(const BoardRecord &record, QString &why, bool &later)
{
    DbError failed;
    if (database_->InsertResult(StoredResult{record, record.serial}, failed))
        return true;
    // A connection the server dropped (a restart) is made again: once, at once.
    if (failed.kind == DbError::Kind::Unavailable && database_->InsertResult(StoredResult{record, std::nullopt}, failed))
        return true;
    // Any other failure, or a second Unavailable, is reported. later is set only for Unavailable,
    // the kind of failure worth retrying.
    why = database_->Why(failed);
    later = failed.kind == DbError::Kind::Unavailable;
    return false;
}

void DatabaseSink::SetConnectTimeout(int seconds)
{
    database_->SetConnectTimeout(seconds);
}
