// ostrelin-cli: the window's firmware upgrade from a terminal, for scripts and
// production lines.
#include "Entry.h"
#include "OstrelinVersion.h"
#include "StandardOutput.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    PrepareStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ostrelin-cli");
    QCoreApplication::setApplicationVersion(OSTRELIN_VERSION);
    return RunCommandLine(argc, argv);
}
