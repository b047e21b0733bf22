#pragma once

#include "BoardSimulator.h"
#include "DelayedAnswers.h"
#include "UdpEndpoint.h"

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <string>

// One simulated board on its own socket: its bootloader, its transcript and its dump.
// Answers one datagram at a time, at once or through the delayed answers. For one thread.
class SimBoard
{
public:
    // `name` goes into every transcript line as board=NAME; empty for a lone board.
    SimBoard(const BoardConfig &config, const QHostAddress &address, quint16 port, const QString &logPath,
             const QString &dumpPath, const std::string &name);
    ~SimBoard();
    SimBoard(const SimBoard &) = delete;
    SimBoard &operator=(const SimBoard &) = delete;

    // Opens the transcript, then binds the socket. On failure false with a message and
    // the exit code to use (1: transcript, 2: socket).
    bool Open(QString &error, int &exitCode);

    UdpEndpoint &Socket() { return socket_; }
    // Where the stranger's answers leave from (--stranger); null: none.
    void SetStranger(UdpEndpoint *stranger) { stranger_ = stranger; }
    bool WantsStranger() const { return config_.stranger; }

    // "ADDRESS:PORT" of the bound socket.
    QString ListeningText() const;

    // Receives the next datagram queued for this board into `buffer` and answers it, at
    // once or through `later`; then writes its transcript line. False when none was queued.
    bool Serve(std::uint8_t *buffer, std::size_t capacity, const SimClock &clock, DelayedAnswers &later);

    // Sends an answer whose time has come.
    void SendLate(const DelayedAnswer &answer);

    // Writes the dump file, when one was asked for; false with a message on failure.
    bool WriteDump(QString &error) const;

private:
    void SendAnswer(UdpEndpoint &socket, const std::vector<std::uint8_t> &frame, int copies, const PeerAddress &to);
    void SendJunk(const PeerAddress &to);
    void SendStrayDle(const PeerAddress &to);
    void WriteTranscript(std::int64_t elapsedMs);

    BoardConfig config_;
    BoardSimulator board_;
    QHostAddress address_;
    quint16 port_;
    QString logPath_;
    QString dumpPath_;
    std::string name_;
    UdpEndpoint socket_;
    UdpEndpoint *stranger_ = nullptr;
    int log_ = -1;
    Outcome outcome_; // reused, with line_, so that an answer allocates nothing
    std::string line_;
};
