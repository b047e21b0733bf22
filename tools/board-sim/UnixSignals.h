#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into QCoreApplication::quit() on the event loop, through a
// socket pair the handler writes one byte to (the only thing a handler may safely do).
// One instance per process, created on the main thread before the loop runs.
class UnixSignals : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignals(QObject *parent = nullptr);
    ~UnixSignals() override;

    bool Install(QString &error);

private:
    void OnSignal();

    int fds_[2] = {-1, -1};
    QSocketNotifier *notifier_ = nullptr; // owned through its parent, this
};
