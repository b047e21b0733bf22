// ostrelin-window-wait: the window's side of waiting for a board that never answers.
//
// Builds the window the program shows (offscreen), types a loopback address and a
// file into it, clicks Start as the operator would, and keeps the event loop running
// for SECONDS while the engine sends its READ_BOOT_INFO tries; then closes the window,
// which stops the run. bench/run reads this process's CPU time while it waits.
//
// Usage: ostrelin-window-wait --ip ADDRESS --seconds N FILE.hex

#include "ostrelin.h"

#include <QApplication>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString ip;
    QString file;
    int seconds = 0;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--ip" && i + 1 < args.size())
            ip = args[++i];
        else if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toInt();
        else
            file = args[i];
    }
    // Benchmark traffic stays on this machine.
    const QHostAddress address(ip);
    if (file.isEmpty() || seconds < 1 || seconds > 600 || address.protocol() != QAbstractSocket::IPv4Protocol
        || !address.isLoopback()) {
        std::fprintf(stderr, "usage: ostrelin-window-wait --ip LOOPBACK-ADDRESS --seconds 1..600 FILE.hex\n");
        return 1;
    }

    Ostrelin window;
    window.show();
    auto *ipEdit = window.findChild<QLineEdit *>(QStringLiteral("ipAddress"));
    auto *path = window.findChild<QLineEdit *>(QStringLiteral("filePath"));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("startButton"));
    if (!ipEdit || !path || !start) {
        std::fprintf(stderr, "ostrelin-window-wait: the window has no ipAddress, filePath or startButton\n");
        return 2;
    }
    ipEdit->setText(ip);
    path->setText(file);
    if (ipEdit->text() != ip) {
        std::fprintf(stderr, "ostrelin-window-wait: the address field refused %s\n", qPrintable(ip));
        return 2;
    }
    QTimer::singleShot(0, start, &QPushButton::click);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
