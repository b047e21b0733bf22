#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of a test's own: initdb in a temporary folder, run as an
// unprivileged user (nobody, when the test runs as root), password authentication on
// 127.0.0.1 only, on a free port, its socket in the folder. Stopped and the folder
// removed when this goes, and by a watcher process should the test die first.
class PgServer
{
public:
    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Debian's server programs (/usr/lib/postgresql/VERSION/bin, the newest), or "".
    static QString BinDir();

    // False with the reason: the programs missing (then `missing`), or what failed.
    bool Start(QString &why, bool *missing = nullptr);
    // pg_ctl stop -m fast; Start() again runs the same cluster on the same port.
    bool Stop(QString &why);
    bool CreateDatabase(const QString &name, QString &why) const;

    int Port() const { return port_; }
    static QString User() { return QStringLiteral("ostrelin"); }
    // Holds characters that a URL must escape.
    static QString Password() { return QStringLiteral("s3cr@t/pa:ss%w0rd"); }
    // postgresql://ostrelin[:PASSWORD]@127.0.0.1:PORT/DATABASE
    QString Url(const QString &database, bool withPassword = true) const;

private:
    bool Run(const QStringList &arguments, QString &why, int timeoutMs = 60000) const;
    void Watch() const;

    QTemporaryDir dir_;
    QString bin_;
    int port_ = 0;
    bool initialised_ = false;
    bool running_ = false;
};
