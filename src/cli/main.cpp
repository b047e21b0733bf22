// ostrelin-cli: the window's firmware upgrade from a terminal, for scripts and
// production lines.
#include "CliOptions.h"
#include "ExitStatus.h"
#include "FleetRun.h"
#include "Reporter.h"
#include "UpgradeRun.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ostrelin-cli");
    QCoreApplication::setApplicationVersion(OSTRELIN_VERSION);

    const QStringList arguments = QCoreApplication::arguments();
    CliOptions options;
    QString message;
    const CliParse parsed = ParseCliOptions(arguments, options, message);
    if (parsed == CliParse::Help || parsed == CliParse::Version) {
        std::fputs(message.toLocal8Bit().constData(), stdout);
        return Code(ExitStatus::Upgraded);
    }

    const bool live = ::isatty(STDERR_FILENO) == 1;
    if (parsed == CliParse::Error) {
        // Options may not have been read: --json anywhere still asks for a JSON end.
        const bool json = options.json || arguments.contains(QStringLiteral("--json"));
        Reporter reporter(json, true, live);
        reporter.Failed(ExitStatus::UsageError, nullptr, message.toStdString());
        std::fputs("Try 'ostrelin-cli --help'.\n", stderr);
        return Code(ExitStatus::UsageError);
    }

    if (options.boards.size() > 1 && !options.check)
        return RunFleet(arguments, options, live && !(options.json && ::isatty(STDOUT_FILENO) == 1));

    Reporter reporter(options.json, options.quiet, live);
    const ExitStatus status = options.check     ? RunCheck(options, reporter)
                              : options.compare ? RunCompare(options, reporter)
                                                : RunUpgrade(options, reporter);
    return Code(status);
}
