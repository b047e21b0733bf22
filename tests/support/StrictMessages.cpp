#include "StrictMessages.h"

#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt 5.15's offscreen platform has no propagateSizeHints() of its own, and the
// base class warns each time a shown window's minimum size changes, which the
// main window does once and every file dialog does as it lays itself out. The
// note says nothing about this program; it alone is let through.
QtMessageHandler testlibHandler = nullptr;

void FailOnWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message == QLatin1String("This plugin does not support propagateSizeHints()")
        && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    if (testlibHandler)
        testlibHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type == QtWarningMsg || type == QtCriticalMsg)
        std::abort();
}

} // namespace

void InstallStrictMessageHandler()
{
    if (qEnvironmentVariableIntValue("QT_FATAL_WARNINGS") == 0)
        return;
    qunsetenv("QT_FATAL_WARNINGS");
    testlibHandler = qInstallMessageHandler(FailOnWarnings);
}

void UsePrivateRuntimeDir()
{
    static QTemporaryDir runtimeDir;
    if (runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
}
