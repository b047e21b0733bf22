#include "NamespacePair.h"

#include <QProcess>

#include <unistd.h>

bool RunToEnd(const QString &program, const QStringList &arguments, QString &error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = QString("%1 %2: %3").arg(program, arguments.join(' '), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

bool CanUnshare(const QStringList &kinds)
{
    QString ignored;
    return RunToEnd("unshare", kinds + QStringList{"true"}, ignored);
}

NamespacePair::~NamespacePair()
{
    QString ignored;
    for (const QString &n : made_)
        RunToEnd("ip", {"netns", "del", n}, ignored);
}

bool NamespacePair::Create(QString &error)
{
    const QString stem = QString("ostrelin-%1-%2-").arg(purpose_).arg(::getpid());
    a = stem + "a";
    b = stem + "b";
    for (const QString &n : {a, b}) {
        if (!RunToEnd("ip", {"netns", "add", n}, error))
            return false;
        made_ << n;
        if (!RunToEnd("ip", {"-n", n, "link", "set", "lo", "up"}, error))
            return false;
    }
    return RunToEnd("ip",
                    {"-n", a, "link", "add", "va", "address", "02:00:5e:10:77:01", "type", "veth", "peer", "name", "vb",
                     "netns", b, "address", MAC_B},
                    error)
           && RunToEnd("ip", {"-n", a, "addr", "add", "169.254.77.1/24", "dev", "va"}, error)
           && RunToEnd("ip", {"-n", b, "addr", "add", "169.254.77.2/24", "dev", "vb"}, error)
           && RunToEnd("ip", {"-n", b, "addr", "add", "169.254.77.3/24", "dev", "vb"}, error)
           && RunToEnd("ip", {"-n", a, "link", "set", "va", "up"}, error)
           && RunToEnd("ip", {"-n", b, "link", "set", "vb", "up"}, error);
}

bool NamespacePair::SetMacB(const QString &mac, QString &error)
{
    return RunToEnd("ip", {"-n", b, "link", "set", "vb", "address", mac}, error);
}
