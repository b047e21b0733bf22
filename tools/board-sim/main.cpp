// ostrelin-board-sim: a UDP peer that behaves as the board's bootloader, or as a line of them.
#include "SignalPipe.h"
#include "SimOptions.h"
#include "SimServer.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ostrelin-board-sim");

    SimOptions options;
    QString message;
    switch (ParseSimOptions(QCoreApplication::arguments(), options, message)) {
    case ParseResult::Help: QTextStream(stdout) << message; return 0;
    case ParseResult::Error:
        QTextStream(stderr) << "ostrelin-board-sim: " << message << "\nTry 'ostrelin-board-sim --help'.\n";
        return 1;
    case ParseResult::Run: break;
    }

    // Before binding: a SIGTERM that follows the listening line at once must still be
    // seen by the loop.
    SignalPipe signalHandler({SIGINT, SIGTERM});
    std::string signalError;
    if (!signalHandler.Install(signalError)) {
        QTextStream(stderr) << "ostrelin-board-sim: " << QString::fromStdString(signalError) << "\n";
        return 1;
    }
    QString error;

    SimServer server(options);
    int exitCode = 0;
    if (!server.Start(error, exitCode)) {
        QTextStream(stderr) << "ostrelin-board-sim: " << error << "\n";
        return exitCode;
    }
    {
        QTextStream out(stdout);
        for (const QString &where : server.ListeningTexts())
            out << "listening on " << where << "\n";
        out.flush();
    }

    exitCode = 0;
    if (!server.Run(signalHandler.Descriptor(), error)) {
        QTextStream(stderr) << "ostrelin-board-sim: " << error << "\n";
        exitCode = 1;
    }
    const QStringList dumpErrors = server.WriteDumps();
    for (const QString &dumpError : dumpErrors)
        QTextStream(stderr) << "ostrelin-board-sim: " << dumpError << "\n";
    return dumpErrors.isEmpty() ? exitCode : 3;
}
