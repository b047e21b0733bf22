/*
 * --db URL text is parsed into a DatabaseUrl and turned back into text for messages.
 * ParseDatabaseUrl takes sqlite:PATH as it stands, or splits a PostgreSQL URL into user
 * information, host, port and database name, using Decoded for percent-decoding and AuthorityEnd
 * to find where the authority ends. Shown rebuilds the text with the password masked.
 */
#include "DatabaseUrl.h"

#include "OptionValues.h"

#include <QByteArray>
#include <QUrl>

namespace {

const char *const FORMS = "sqlite:PATH or postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME";

// Percent-decoding that refuses a '%' without two hexadecimal digits after it.
bool Decoded(const QString &text, QString &decoded)
{
    // Decoding works on UTF-8 bytes, so the escapes of a multi-byte character, such as %C3%A9, are
    // joined before the text is read back as UTF-8.
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            out += bytes[i];
            continue;
        }
        bool ok = false;
        const int value = i + 2 < bytes.size() ? bytes.mid(i + 1, 2).toInt(&ok, 16) : 0;
        // Each of the two bytes is also checked to be a hexadecimal digit itself. Example: '%2F'
        // gives '/', while '%4' at the end or '%zz' fails.
        if (!ok || !QByteArray("0123456789abcdefABCDEF").contains(bytes[i + 1]) ||
            !QByteArray("0123456789abcdefABCDEF").contains(bytes[i + 2]))
            return false;
        out += char(value);
        i += 2;
    }
    decoded = QString::fromUtf8(out);
    return true;
}

// The part after the scheme's "//" up to the database's '/': the user information ends
// at the last '@' (a password may hold '/' or '@' left unescaped).
int AuthorityEnd(const QString &rest)
{
    // Example: in 'u:p/@x@h/db' the last '@' comes just before h, and the '/' after it ends the
    // authority 'u:p/@x@h'. With no '@', the search starts at 0.
    const int at = rest.lastIndexOf('@');
    return rest.indexOf('/', at + 1);
}

} // namespace

QString DatabaseUrl::Shown() const
{
    if (kind == Kind::Sqlite)
        return "sqlite:" + path;
    QString shown = scheme + "://";
    if (!user.isEmpty() || !password.isEmpty()) {
        shown += QString::fromUtf8(QUrl::toPercentEncoding(user));
        if (!password.isEmpty())
            shown += ":***";
        shown += '@';
    }
    // An IPv6 host contains ':', so it is put back in brackets to keep the port separate.
    shown += host.contains(':') ? '[' + host + ']' : host;
    if (port)
        shown += ':' + QString::number(port);
    return shown + '/' + QString::fromUtf8(QUrl::toPercentEncoding(name));
}

bool ParseDatabaseUrl(const QString &text, DatabaseUrl &url, QString &error)
{
    const auto fail = [&](const QString &what) {
        error = QString("database URL '%1': %2").arg(WithoutPassword(text), what);
        return false;
    };
    DatabaseUrl read;
    // Everything after 'sqlite:' is the path, not decoded; kind keeps its default of Sqlite.
    if (text.startsWith("sqlite:")) {
        read.scheme = "sqlite";
        read.path = text.mid(7);
        if (read.path.isEmpty())
            return fail("no file after sqlite:");
        url = read;
        return true;
    }
    const int slashes = text.indexOf("://");
    read.scheme = slashes < 0 ? QString() : text.left(slashes);
    if (read.scheme != "postgresql" && read.scheme != "postgres")
        return fail(QString("not %1").arg(FORMS));
    read.kind = DatabaseUrl::Kind::Postgresql;
    const QString rest = text.mid(slashes + 3);
    const int end = AuthorityEnd(rest);
    if (end < 0)
        return fail("no /DBNAME after the host");
    const QString authority = rest.left(end);
    const QString path = rest.mid(end + 1);
    if (path.contains('?') || path.contains('#'))
        return fail("parameters after the database name are not taken");
    if (path.isEmpty() || path.contains('/'))
        return fail(path.isEmpty() ? QString("no database name after the host") : QString("a database name holds no '/'"));
    if (!Decoded(path, read.name))
        return fail("a '%' not followed by two hexadecimal digits in the database name");

    const int at = authority.lastIndexOf('@');
    QString hostPort = authority.mid(at + 1);
    if (at >= 0) {
        const QString info = authority.left(at);
        const int colon = info.indexOf(':');
        // The password starts after the first ':', so it may contain ':' but the user may not.
        // With no ':', left(-1) takes the whole text as the user.
        if (!Decoded(info.left(colon), read.user) || (colon >= 0 && !Decoded(info.mid(colon + 1), read.password)))
            return fail("a '%' not followed by two hexadecimal digits in the user or password");
    }
    QString portText;
    if (hostPort.startsWith('[')) {
        const int close = hostPort.indexOf(']');
        if (close < 0)
            return fail("no ']' after an IPv6 host");
        read.host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(':'))
            return fail(QString("'%1' after the host").arg(after));
        portText = after.mid(1);
        if (after.startsWith(':') && portText.isEmpty())
            return fail("no port after ':'");
    } else {
        const int colon = hostPort.indexOf(':');
        // An unbracketed host is cut at its first ':', so a bare IPv6 address such as ::1 leaves
        // an empty host and is refused.
        read.host = hostPort.left(colon);
        portText = colon < 0 ? QString() : hostPort.mid(colon + 1);
        if (colon >= 0 && portText.isEmpty())
            return fail("no port after ':'");
    }
    if (read.host.isEmpty())
        return fail("no host");
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        // The '+' check refuses a sign that toInt would accept; 0 and values above 65535 fail too.
        if (!ok || port < 1 || port > 65535 || portText.startsWith('+'))
            return fail(QString("port '%1' is not 1..65535").arg(portText));
        read.port = port;
    }
    url = read;
    return true;
}
