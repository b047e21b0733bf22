#include "PgServer.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUrl>

#include <pwd.h>
#include <unistd.h>

namespace {

// The user the server runs as: the server refuses root.
const passwd *ServerUser()
{
    return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
}

// What runs a program as that user, or nothing.
QStringList AsServerUser()
{
    const passwd *user = ServerUser();
    if (!user)
        return {};
    return {"setpriv", QString("--reuid=%1").arg(user->pw_uid), QString("--regid=%1").arg(user->pw_gid),
            "--clear-groups", "--"};
}

int FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

QString PgServer::BinDir()
{
    QStringList versions = QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(), [&](const QString &a, const QString &b) { return numeric(b, a); });
    for (const QString &version : versions) {
        const QString bin = "/usr/lib/postgresql/" + version + "/bin";
        if (QFile::exists(bin + "/initdb") && QFile::exists(bin + "/pg_ctl"))
            return bin;
    }
    return QString();
}

PgServer::~PgServer()
{
    QString ignored;
    if (running_)
        Stop(ignored);
}

bool PgServer::Run(const QStringList &arguments, QString &why, int timeoutMs) const
{
    const QStringList command = AsServerUser() + arguments;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setWorkingDirectory(dir_.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C");
    environment.remove("PGPASSWORD");
    process.setProcessEnvironment(environment);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        why = QString("%1 did not end in %2 s").arg(arguments.first()).arg(timeoutMs / 1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        why = QString("%1 failed (%2): %3").arg(arguments.first()).arg(process.exitCode()).arg(
            QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

void PgServer::Watch() const
{
    // Should the test die (a crash, a kill), its server and folder go all the same.
    const QStringList asUser = AsServerUser();
    const QString script = QString("while kill -0 %1 2>/dev/null; do sleep 1; done; "
                                   "%2 '%3/pg_ctl' stop -m immediate -D '%4/data' >/dev/null 2>&1; rm -rf '%4'")
                               .arg(::getpid())
                               .arg(asUser.join(' '), bin_, dir_.path());
    QProcess watcher;
    watcher.setProgram("/bin/sh");
    watcher.setArguments({"-c", script});
    watcher.setStandardInputFile(QProcess::nullDevice());
    watcher.setStandardOutputFile(QProcess::nullDevice());
    watcher.setStandardErrorFile(QProcess::nullDevice());
    watcher.startDetached();
}

bool PgServer::Start(QString &why, bool *missing)
{
    if (missing)
        *missing = false;
    if (!initialised_) {
        bin_ = BinDir();
        if (bin_.isEmpty()) {
            if (missing)
                *missing = true;
            why = "no PostgreSQL server programs in /usr/lib/postgresql/*/bin (Debian's postgresql)";
            return false;
        }
        if (!dir_.isValid()) {
            why = "no temporary folder: " + dir_.errorString();
            return false;
        }
        const QString passwordFile = dir_.filePath("password");
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(Password().toUtf8() + "\n") < 0) {
            why = passwordFile + ": " + file.errorString();
            return false;
        }
        file.close();
        if (const passwd *user = ServerUser()) {
            if (::chown(QFile::encodeName(dir_.path()).constData(), user->pw_uid, user->pw_gid) != 0 ||
                ::chown(QFile::encodeName(passwordFile).constData(), user->pw_uid, user->pw_gid) != 0) {
                why = "cannot hand the folder to nobody";
                return false;
            }
        }
        Watch();
        if (!Run({bin_ + "/initdb", "-D", dir_.filePath("data"), "-U", User(), "--pwfile=" + passwordFile, "-A",
                  "scram-sha-256", "--locale=C", "-E", "UTF8", "--no-sync"},
                 why))
            return false;
        initialised_ = true;
    }
    // A port seen free may be taken before the server binds it: another one then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!port_ || attempt > 0)
            port_ = FreePort();
        const QString options = QString("-c listen_addresses=127.0.0.1 -c port=%1 -c unix_socket_directories=%2 "
                                        "-c fsync=off -c full_page_writes=off -c max_connections=40")
                                    .arg(port_)
                                    .arg(dir_.path());
        if (Run({bin_ + "/pg_ctl", "start", "-w", "-t", "60", "-D", dir_.filePath("data"), "-l", dir_.filePath("log"),
                 "-o", options},
                why)) {
            running_ = true;
            return true;
        }
    }
    QFile log(dir_.filePath("log"));
    if (log.open(QIODevice::ReadOnly))
        why += "; its log: " + QString::fromLocal8Bit(log.readAll().right(2000));
    return false;
}

bool PgServer::Stop(QString &why)
{
    if (!running_)
        return true;
    running_ = !Run({bin_ + "/pg_ctl", "stop", "-w", "-m", "fast", "-D", dir_.filePath("data")}, why);
    return !running_;
}

QString PgServer::Url(const QString &database, bool withPassword) const
{
    return QString("postgresql://%1%2@127.0.0.1:%3/%4")
        .arg(User(), withPassword ? ":" + QString::fromUtf8(QUrl::toPercentEncoding(Password())) : QString(),
             QString::number(port_), database);
}

bool PgServer::CreateDatabase(const QString &name, QString &why) const
{
    const QString connection = "pg-server-admin";
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase("QPSQL", connection);
        admin.setHostName("127.0.0.1");
        admin.setPort(port_);
        admin.setDatabaseName("postgres");
        admin.setUserName(User());
        admin.setPassword(Password());
        if (!admin.open()) {
            why = admin.lastError().text();
        } else {
            // A name the test makes: DDL takes no bound values.
            QSqlQuery create(admin);
            if (!create.exec(QString("CREATE DATABASE \"%1\"").arg(name)))
                why = create.lastError().text();
            else
                why.clear();
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return why.isEmpty();
}
