/*
 * Answers --help and --version before any window exists, then builds the QApplication, reads the
 * arguments it leaves, and shows the upgrade window with any file given.
 */
#include "WindowCommandLine.h"
#include "ostrelin.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = AnswerHelpOrVersion(argc, argv))
        return *answered;

    QApplication app(argc, argv);
    QByteArray file;
    QString error;
    if (!ParseWindowArguments(argc, argv, &file, &error)) {
        std::fprintf(stderr, "ostrelin: %s\n", qPrintable(error));
        return 1;
    }

    Ostrelin window;
    if (!file.isEmpty())
        window.setFirmwareFile(file);
    window.show();
    return app.exec();
}
