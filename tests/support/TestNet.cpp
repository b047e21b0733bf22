#include "TestNet.h"

#include <QHostAddress>
#include <QtGlobal>

QString TestNet()
{
    const QString net = qEnvironmentVariable("OSTRELIN_TEST_NET", QStringLiteral("127.0"));
    // Only a loopback block is ever a target: anything else falls back to the default.
    const QHostAddress probe(net + QStringLiteral(".0.1"));
    if (probe.protocol() != QAbstractSocket::IPv4Protocol || !probe.isLoopback())
        qFatal("OSTRELIN_TEST_NET=%s is not a 127.X block", qPrintable(net));
    return net;
}

QString TestAddress(int host, int subnet)
{
    return QStringLiteral("%1.%2.%3").arg(TestNet()).arg(subnet).arg(host);
}
