#pragma once

#include "DelayedAnswers.h"
#include "SimBoard.h"
#include "SimOptions.h"
#include "UdpEndpoint.h"

#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// The boards of --ip on their sockets, served by one loop on the calling thread: it
// waits on every socket and the signal descriptor at once, sends the delayed answers
// when they are due, and ends on a signal or --idle-exit.
class SimServer
{
public:
    explicit SimServer(const SimOptions &options);
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    // Opens the transcripts and binds the sockets, board by board. On failure returns
    // false with a message and the exit code to use (1: transcript, 2: socket).
    bool Start(QString &error, int &exitCode);

    // "ADDRESS:PORT" of each board's socket, in the order of --ip.
    QStringList ListeningTexts() const;

    // Serves until `stopFd` is readable (a signal came) or --idle-exit; false with a
    // message when the system refuses to wait.
    bool Run(int stopFd, QString &error);

    // Writes every board's dump, when one was asked for; the messages of those that fail.
    QStringList WriteDumps() const;

private:
    bool BindStranger(SimBoard &board, QString &error);

    SimOptions options_;
    std::vector<std::unique_ptr<SimBoard>> boards_;
    std::map<quint16, std::unique_ptr<UdpEndpoint>> strangers_; // by port: boards on one port share one
    DelayedAnswers later_;
    SimClock clock_;
    int epoll_ = -1;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536); // the longest UDP datagram
};
