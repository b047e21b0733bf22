#pragma once

#include "BoardSimulator.h"
#include "SimOptions.h"
#include "UdpEndpoint.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <vector>

// Puts a BoardSimulator on a UDP socket: one frame per datagram, answers to the
// sender's address and port, optional stranger socket, transcript and idle timer.
// Runs on the thread of the event loop that owns it.
class SimServer : public QObject
{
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
    void Handle(const std::uint8_t *data, std::size_t len, const PeerAddress &from);
    void WriteTranscript(const Outcome &outcome);
    void SendJunk(const PeerAddress &to);
    void SendStrayDle(const PeerAddress &to);
    void SendAnswer(UdpEndpoint &socket, const std::vector<std::uint8_t> &frame, int copies, const PeerAddress &to);
    void IdleCheck();

    SimOptions options_;
    BoardSimulator board_;
    UdpEndpoint socket_;
    std::unique_ptr<UdpEndpoint> strangerSocket_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536); // the longest UDP datagram
    QFile log_;
    QElapsedTimer clock_;
    qint64 lastDatagramMs_ = 0; // clock_ time of the last datagram, for --idle-exit
    QTimer idleTimer_;
};
