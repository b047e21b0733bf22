#pragma once

#include "BoardSimulator.h"
#include "SimOptions.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

// Puts a BoardSimulator on a UDP socket: one frame per datagram, answers to the
// sender's address and port, optional stranger socket, transcript and idle timer.
// Runs on the thread of the event loop that owns it.
class SimServer : public QObject {
    Q_OBJECT
public:
    explicit SimServer(const SimOptions &options, QObject *parent = nullptr);

    // Opens the transcript and binds the sockets. On failure returns false with a
    // message and the exit code to use (1: transcript, 2: socket).
    bool Start(QString &error, int &exitCode);

    // "ADDRESS:PORT" of the bound board socket.
    QString ListeningText() const;

    // Writes the dump file, when one was asked for; false with a message on failure.
    bool WriteDump(QString &error) const;

private:
    void ReadDatagrams();
    void SendJunk(const QHostAddress &to, quint16 port);
    void SendStrayDle(const QHostAddress &to, quint16 port);
    void SendAnswer(QUdpSocket &socket, const std::vector<std::uint8_t> &frame, int copies,
                    const QHostAddress &to, quint16 port);

    SimOptions options_;
    BoardSimulator board_;
    QUdpSocket socket_;
    std::unique_ptr<QUdpSocket> strangerSocket_;
    QFile log_;
    QElapsedTimer clock_;
    QTimer idleTimer_;
};
