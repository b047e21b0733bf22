#include "Database.h"

#include "DatabaseTransaction.h"
#include "Schema.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

namespace {

// What the database said, on one line: libpq's messages run over several.
QString Said(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text.split('\n', Qt::SkipEmptyParts).replaceInStrings(QRegularExpression("^\\s+"), "").join("; ");
}

// Waited too long for a lock or a statement: worth a retry, as a lost connection is.
// PostgreSQL's SQLSTATE or SQLite's result code.
bool Busy(const QSqlError &error)
{
    static const QStringList codes{"57014", "55P03", "40001", "40P01", "5", "6"};
    return codes.contains(error.nativeErrorCode());
}

QString NewConnectionName()
{
    static std::atomic<unsigned> count{0};
    return QString("ostrelin-db-%1").arg(++count);
}

} // namespace

Database::Database(const DatabaseUrl &url, const DatabaseTimeouts &timeouts)
    : url_(url)
    , dialect_(DialectOf(url.kind))
    , timeouts_(timeouts)
    , connection_(NewConnectionName())
{}

Database::~Database()
{
    {
        QSqlDatabase connection = Connection();
        if (connection.isValid())
            connection.close();
    }
    if (QSqlDatabase::contains(connection_))
        QSqlDatabase::removeDatabase(connection_);
}

std::unique_ptr<Database> Database::Open(const DatabaseUrl &url, DbError &error, const DatabaseTimeouts &timeouts)
{
    std::unique_ptr<Database> database(new Database(url, timeouts));
    if (!database->Connect(error) || !database->Migrate(error))
        return nullptr;
    return database;
}

QSqlDatabase Database::Connection() const
{
    return QSqlDatabase::database(connection_, false);
}

void Database::Fail(const QString &what, const QString &why, DbError &error)
{
    error.text = QString("%1: %2: %3").arg(url_.Shown(), what, why);
}

QString Database::Why(const DbError &error) const
{
    const QString prefix = url_.Shown() + ": ";
    return error.text.startsWith(prefix) ? error.text.mid(prefix.size()) : error.text;
}

bool Database::Connect(DbError &error)
{
    if (!QSqlDatabase::isDriverAvailable(dialect_.driver)) {
        error.kind = DbError::Kind::Unavailable;
        Fail("cannot open", QString("the Qt SQL driver %1 is not installed (%2)").arg(dialect_.driver, dialect_.package),
             error);
        return false;
    }
    QSqlDatabase connection = QSqlDatabase::contains(connection_) ? Connection()
                                                                   : QSqlDatabase::addDatabase(dialect_.driver, connection_);
    connection.close();
    if (url_.kind == DatabaseUrl::Kind::Sqlite) {
        connection.setDatabaseName(url_.path);
        connection.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(timeouts_.busyMs));
    } else {
        connection.setHostName(url_.host);
        connection.setPort(url_.port ? url_.port : -1);
        connection.setDatabaseName(url_.name);
        connection.setUserName(url_.user);
        // Without one libpq reads PGPASSWORD and ~/.pgpass: the driver passes none on.
        connection.setPassword(url_.password);
        // Keepalives and the user timeout end a call on a connection whose server went
        // away without a word, instead of waiting for TCP to give up.
        connection.setConnectOptions(QString("connect_timeout=%1;keepalives=1;keepalives_idle=5;"
                                             "keepalives_interval=2;keepalives_count=3;tcp_user_timeout=%2;"
                                             "application_name=ostrelin")
                                         .arg(timeouts_.connectSeconds)
                                         .arg(timeouts_.statementMs + 5000));
    }
    if (!connection.open()) {
        error.kind = DbError::Kind::Unavailable;
        Fail(url_.kind == DatabaseUrl::Kind::Sqlite ? "cannot open" : "cannot connect", Said(connection.lastError()),
             error);
        connection.close();
        return false;
    }
    broken_ = false;
    const QStringList setup =
        url_.kind == DatabaseUrl::Kind::Sqlite
            ? QStringList{"PRAGMA journal_mode = WAL"}
            : QStringList{"SET client_min_messages = warning",
                          QString("SET statement_timeout = %1").arg(timeouts_.statementMs)};
    for (const QString &statement : setup) {
        // SQLite's switch to WAL takes the file's lock without waiting for it: two
        // stations opening one new file at once would see "database is locked". It is
        // tried again, for as long as a write lock is waited for.
        const QDeadlineTimer patience(url_.kind == DatabaseUrl::Kind::Sqlite ? timeouts_.busyMs : 0);
        bool done = false;
        while (!(done = Run(statement, {}, error)) && !patience.hasExpired() && error.text.endsWith("database is locked"))
            QThread::msleep(20);
        if (!done) {
            error.kind = DbError::Kind::Unavailable;
            connection.close();
            return false;
        }
    }
    return true;
}

bool Database::Migrate(DbError &error)
{
    Transaction transaction(*this);
    if (!transaction.Begin(error) || (*dialect_.migrationLock && !Run(dialect_.migrationLock, {}, error)))
        return false;
    int version = 0;
    {
        QSqlQuery exists(Connection());
        if (!Run(exists, dialect_.tableExists, {QStringLiteral("schema_version")}, error))
            return false;
        const bool found = exists.next();
        exists.finish();
        if (!found && !Run("CREATE TABLE schema_version (version INTEGER NOT NULL)", {}, error))
            return false;
        QSqlQuery read(Connection());
        if (!Run(read, "SELECT MAX(version) FROM schema_version", {}, error))
            return false;
        version = read.next() ? read.value(0).toInt() : 0;
    }
    if (version > SCHEMA_VERSION) {
        error.kind = DbError::Kind::NewerSchema;
        Fail("refused",
             QString("its schema is version %1, newer than this Ostrelin's %2: use a newer Ostrelin with it")
                 .arg(version)
                 .arg(SCHEMA_VERSION),
             error);
        return false;
    }
    if (version == SCHEMA_VERSION)
        return transaction.Commit(error);
    for (int next = version + 1; next <= SCHEMA_VERSION; ++next) {
        for (const QString &statement : MigrationTo(next, dialect_)) {
            if (!Run(statement, {}, error))
                return false;
        }
    }
    return Run("DELETE FROM schema_version", {}, error) &&
           Run("INSERT INTO schema_version (version) VALUES (?)", {SCHEMA_VERSION}, error) && transaction.Commit(error);
}

bool Database::Ready(DbError &error)
{
    if (!broken_ && Connection().isOpen())
        return true;
    return Connect(error);
}

bool Database::Run(QSqlQuery &query, const QString &sql, const QVariantList &values, DbError &error)
{
    // A connection lost in the middle of a transaction: its rollback, or a call after
    // it, is told so without a statement (which Qt would warn about).
    if (!Connection().isOpen()) {
        broken_ = true;
        error.kind = DbError::Kind::Unavailable;
        Fail("lost", "the connection is closed", error);
        return false;
    }
    query.setForwardOnly(true);
    // PostgreSQL prepares only queries and data changes: a statement without values (BEGIN,
    // SET, CREATE) goes as it is; every value from outside is bound.
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(sql);
    } else if (query.prepare(sql)) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        done = query.exec();
    }
    if (done)
        return true;
    const QSqlError said = query.lastError();
    query.finish();
    // A statement the server refused leaves the connection usable; one it never got an
    // answer to does not (the driver's open state is libpq's connection status).
    broken_ = said.type() == QSqlError::ConnectionError || !Connection().isOpen();
    error.kind = broken_ || Busy(said) ? DbError::Kind::Unavailable : DbError::Kind::Refused;
    Fail(broken_ ? "lost" : "refused", Said(said), error);
    return false;
}

bool Database::Run(const QString &sql, const QVariantList &values, DbError &error)
{
    QSqlQuery query(Connection());
    return Run(query, sql, values, error);
}

Database::Transaction::~Transaction()
{
    if (open_) {
        DbError ignored;
        database_.Run("ROLLBACK", {}, ignored);
    }
}

bool Database::Transaction::Begin(DbError &error)
{
    open_ = database_.Run(database_.dialect_.begin, {}, error);
    return open_;
}

bool Database::Transaction::Commit(DbError &error)
{
    const bool done = database_.Run("COMMIT", {}, error);
    // A failed COMMIT has ended the transaction all the same (PostgreSQL) or leaves it
    // to the rollback.
    open_ = !done && database_.url_.kind == DatabaseUrl::Kind::Sqlite;
    return done;
}
