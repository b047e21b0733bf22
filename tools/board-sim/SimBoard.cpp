#include "SimBoard.h"

#include "Transcript.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

SimBoard::SimBoard(const BoardConfig &config, const QHostAddress &address, quint16 port, const QString &logPath,
                   const QString &dumpPath, const std::string &name)
    : config_(config)
    , board_(config)
    , address_(address)
    , port_(port)
    , logPath_(logPath)
    , dumpPath_(dumpPath)
    , name_(name)
{}

SimBoard::~SimBoard()
{
    if (log_ >= 0)
        ::close(log_);
}

bool SimBoard::Open(QString &error, int &exitCode)
{
    if (!logPath_.isEmpty()) {
        // Unbuffered: each line goes to the file in one write as it is made, so a
        // reader that sees it can rely on what it says.
        log_ = ::open(QFile::encodeName(logPath_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (log_ < 0) {
            error = QString("cannot write the log %1: %2").arg(logPath_, QString::fromLocal8Bit(std::strerror(errno)));
            exitCode = 1;
            return false;
        }
    }
    // No address sharing: a second simulator on the same address and port must fail
    // here rather than steal the first one's datagrams.
    QString why;
    if (!socket_.Bind(address_, port_, why)) {
        error = QString("cannot listen on %1:%2: %3").arg(address_.toString()).arg(port_).arg(why);
        exitCode = 2;
        return false;
    }
    return true;
}

QString SimBoard::ListeningText() const
{
    const QHostAddress address = socket_.LocalAddress();
    const QString host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]" : address.toString();
    return QString("%1:%2").arg(host).arg(socket_.LocalPort());
}

bool SimBoard::Serve(std::uint8_t *buffer, std::size_t capacity, const SimClock &clock, DelayedAnswers &later)
{
    PeerAddress from;
    const long n = socket_.Receive(buffer, capacity, from);
    if (n < 0)
        return false;
    board_.HandleDatagram(buffer, static_cast<std::size_t>(n), outcome_);
    const Outcome &out = outcome_;
    if (stranger_ && !out.strangerAnswer.empty())
        SendAnswer(*stranger_, out.strangerAnswer, 1, from);
    if (!out.answer.empty()) {
        if (out.delayMs == 0) {
            if (out.junk)
                SendJunk(from);
            if (out.strayDle)
                SendStrayDle(from);
            SendAnswer(socket_, out.answer, out.copies, from);
        } else {
            later.Add(clock.NowNs() + std::int64_t(out.delayMs) * 1000000,
                      DelayedAnswer{this, out.answer, out.copies, out.junk, out.strayDle, from});
        }
    }
    // Written after any immediate answer left, so a reader that sees the line
    // can rely on the answer being on its way.
    WriteTranscript(clock.ElapsedMs());
    return true;
}

void SimBoard::SendLate(const DelayedAnswer &answer)
{
    if (answer.junk)
        SendJunk(answer.to);
    if (answer.strayDle)
        SendStrayDle(answer.to);
    SendAnswer(socket_, answer.frame, answer.copies, answer.to);
}

void SimBoard::WriteTranscript(std::int64_t elapsedMs)
{
    if (log_ < 0)
        return;
    line_.clear();
    AppendTranscriptLine(line_, elapsedMs, outcome_, name_);
    const char *at = line_.data();
    std::size_t left = line_.size();
    while (left > 0) {
        const ssize_t n = ::write(log_, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a full disk loses transcript lines, not answers
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

void SimBoard::SendAnswer(UdpEndpoint &socket, const std::vector<std::uint8_t> &frame, int copies,
                          const PeerAddress &to)
{
    for (int i = 0; i < copies; ++i) {
        if (!socket.Send(frame.data(), frame.size(), to)) {
            QTextStream(stderr) << "ostrelin-board-sim: cannot send an answer to " << PeerText(to) << ": "
                                << QString::fromLocal8Bit(std::strerror(errno)) << "\n";
        }
    }
}

void SimBoard::SendJunk(const PeerAddress &to)
{
    // An empty datagram, then one longer than the host reads, of bytes that hold no
    // frame: both come from the board's own address, so only their content can tell.
    static const std::vector<std::uint8_t> oversized(400, 0x55);
    socket_.Send(oversized.data(), 0, to);
    socket_.Send(oversized.data(), oversized.size(), to);
}

void SimBoard::SendStrayDle(const PeerAddress &to)
{
    // A frame cut right after an escape: SOH, then a DLE with nothing behind it.
    const std::uint8_t cut[] = {0x01, 0x10};
    socket_.Send(cut, sizeof cut, to);
}

bool SimBoard::WriteDump(QString &error) const
{
    if (dumpPath_.isEmpty())
        return true;
    QSaveFile file(dumpPath_);
    const std::string text = board_.Image().WrittenAsIntelHex();
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0
        || !file.commit()) {
        error = QString("cannot write the dump %1: %2").arg(dumpPath_, file.errorString());
        return false;
    }
    return true;
}
