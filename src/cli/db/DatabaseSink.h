#pragma once

#include "RecordSink.h"

#include <QString>

#include <memory>

class Database;

// --db: the run's records stored as rows of `results`, each committed before the board's
// final line or event.
class DatabaseSink : public RecordSink
{
public:
    // Opens the database the URL text names, migrating its schema; nullptr with `error`
    // (the URL shown without its password) when the URL is not one or the database
    // cannot be opened. `badUrl` tells the first apart: a usage error, not a lost record.
    static std::unique_ptr<DatabaseSink> Open(const QString &urlText, QString &error, bool &badUrl);
    ~DatabaseSink() override;

    QString Name() const override { return name_; }
    bool Store(const BoardRecord &record, QString &why, bool &later) override;
    // See Database::SetConnectTimeout.
    void SetConnectTimeout(int seconds);

private:
    DatabaseSink(std::unique_ptr<Database> database, QString name);

    std::unique_ptr<Database> database_;
    const QString name_;
};
