#include "WindowCommandLine.h"
#include "OstrelinVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void DescribeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Upgrades the application firmware of a board over Ethernet (UDP port 6234): "
                       "choose an Intel HEX file, type the board's IPv4 address and press Start."));
    // Our own words, not Qt's stock ones, and no --help-all: Qt's options are not ours to list.
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Print this help and end.")});
    parser.addOption({{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Print the version and end.")});
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("Intel HEX firmware file to put into the File field."),
                                 QStringLiteral("[file]"));
}

// Each byte becomes one character: a file name that is not valid in the locale's
// encoding comes back out of the parser as the bytes it was.
QStringList BytesAsLatin1(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    return arguments;
}

// The usage line names the program, not the path it was started by: the manual page
// is made from this text.
QString HelpText(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    const QString started = usage + QCoreApplication::arguments().value(0);
    if (text.startsWith(started))
        text.replace(0, started.size(), usage + QCoreApplication::applicationName());
    return text;
}

void SetIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("ostrelin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTRELIN_VERSION));
}

} // namespace

std::optional<int> AnswerHelpOrVersion(int argc, char **argv)
{
    SetIdentity();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    DescribeOptions(parser);
    // Qt's own options (-platform, -style ...) are unknown here; the window's parse,
    // after QApplication has taken them out, reports what is really wrong.
    const QStringList arguments = BytesAsLatin1(argc, argv);
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(HelpText(parser)), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return std::nullopt;
}

bool ParseWindowArguments(int argc, const char *const *argv, QByteArray *file, QString *error)
{
    SetIdentity();
    QCommandLineParser parser;
    DescribeOptions(parser);
    if (!parser.parse(BytesAsLatin1(argc, argv))) {
        *error = parser.errorText();
        return false;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        *error = QStringLiteral("one firmware file at most, not %1").arg(files.size());
        return false;
    }
    *file = files.isEmpty() ? QByteArray() : files.first().toLatin1();
    return true;
}
