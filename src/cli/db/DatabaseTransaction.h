#pragma once

#include "Database.h"

// A transaction that writes, in the dialect's form (SQLite takes its write lock at
// BEGIN), rolled back unless committed.
class Database::Transaction
{
public:
    explicit Transaction(Database &database)
        : database_(database)
    {}
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool Begin(DbError &error);
    bool Commit(DbError &error);

private:
    Database &database_;
    bool open_ = false;
};
