#include "SimServer.h"

#include "Transcript.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>

SimServer::SimServer(const SimOptions &options, QObject *parent)
    : QObject(parent)
    , options_(options)
    , board_(options.board)
{}

bool SimServer::Start(QString &error, int &exitCode)
{
    if (!options_.logPath.isEmpty()) {
        log_.setFileName(options_.logPath);
        // Unbuffered: each line goes to the file in one write as it is made, so a
        // reader that sees it can rely on what it says.
        if (!log_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            error = QString("cannot write the log %1: %2").arg(options_.logPath, log_.errorString());
            exitCode = 1;
            return false;
        }
    }
    // No address sharing: a second simulator on the same address and port must fail
    // here rather than steal the first one's datagrams.
    QString why;
    if (!socket_.Bind(options_.address, options_.port, why)) {
        error = QString("cannot listen on %1:%2: %3").arg(options_.address.toString()).arg(options_.port).arg(why);
        exitCode = 2;
        return false;
    }
    if (!options_.stranger.isNull()) {
        strangerSocket_ = std::make_unique<UdpEndpoint>();
        if (!strangerSocket_->Bind(options_.stranger, socket_.LocalPort(), why)) {
            error = QString("cannot bind the stranger to %1:%2: %3")
                        .arg(options_.stranger.toString())
                        .arg(socket_.LocalPort())
                        .arg(why);
            exitCode = 2;
            return false;
        }
    }
    notifier_ = std::make_unique<QSocketNotifier>(socket_.Descriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SimServer::ReadDatagrams);
    clock_.start();
    if (options_.idleExitSeconds > 0) {
        // Not restarted per datagram: on expiry it looks at when the last one came.
        idleTimer_.setSingleShot(true);
        idleTimer_.setInterval(static_cast<int>(options_.idleExitSeconds * 1000.0));
        connect(&idleTimer_, &QTimer::timeout, this, &SimServer::IdleCheck);
        idleTimer_.start();
    }
    return true;
}

QString SimServer::ListeningText() const
{
    const QHostAddress address = socket_.LocalAddress();
    const QString host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]" : address.toString();
    return QString("%1:%2").arg(host).arg(socket_.LocalPort());
}

void SimServer::IdleCheck()
{
    const qint64 idleMs = static_cast<qint64>(options_.idleExitSeconds * 1000.0);
    const qint64 quietMs = clock_.elapsed() - lastDatagramMs_;
    if (quietMs >= idleMs) {
        QCoreApplication::quit();
        return;
    }
    idleTimer_.start(static_cast<int>(idleMs - quietMs));
}

void SimServer::ReadDatagrams()
{
    // One datagram per wake-up: the notifier fires again while more are queued, and a
    // host that waits for each answer never queues a second one, so looping on would
    // only add a receive that finds nothing.
    PeerAddress from;
    const long n = socket_.Receive(buffer_.data(), buffer_.size(), from);
    if (n < 0)
        return;
    lastDatagramMs_ = clock_.elapsed();
    Handle(buffer_.data(), static_cast<std::size_t>(n), from);
}

void SimServer::Handle(const std::uint8_t *data, std::size_t len, const PeerAddress &from)
{
    const Outcome outcome = board_.HandleDatagram(data, len);
    if (strangerSocket_ && !outcome.strangerAnswer.empty())
        SendAnswer(*strangerSocket_, outcome.strangerAnswer, 1, from);
    if (!outcome.answer.empty()) {
        if (outcome.delayMs == 0) {
            if (outcome.junk)
                SendJunk(from);
            if (outcome.strayDle)
                SendStrayDle(from);
            SendAnswer(socket_, outcome.answer, outcome.copies, from);
        } else {
            QTimer::singleShot(outcome.delayMs, this,
                               [this, frame = outcome.answer, copies = outcome.copies, junk = outcome.junk,
                                strayDle = outcome.strayDle, from] {
                                   if (junk)
                                       SendJunk(from);
                                   if (strayDle)
                                       SendStrayDle(from);
                                   SendAnswer(socket_, frame, copies, from);
                               });
        }
    }
    // Written after any immediate answer left, so a reader that sees the line
    // can rely on the answer being on its way.
    WriteTranscript(outcome);
}

void SimServer::WriteTranscript(const Outcome &outcome)
{
    if (!log_.isOpen())
        return;
    std::string line = FormatTranscriptLine(clock_.elapsed(), outcome);
    line += '\n';
    log_.write(line.data(), static_cast<qint64>(line.size()));
}

void SimServer::SendAnswer(UdpEndpoint &socket, const std::vector<std::uint8_t> &frame, int copies,
                           const PeerAddress &to)
{
    for (int i = 0; i < copies; ++i) {
        if (!socket.Send(frame.data(), frame.size(), to)) {
            QTextStream(stderr) << "ostrelin-board-sim: cannot send an answer to " << PeerText(to) << ": "
                                << QString::fromLocal8Bit(std::strerror(errno)) << "\n";
        }
    }
}

void SimServer::SendJunk(const PeerAddress &to)
{
    // An empty datagram, then one longer than the host reads, of bytes that hold no
    // frame: both come from the board's own address, so only their content can tell.
    const std::vector<std::uint8_t> oversized(400, 0x55);
    socket_.Send(oversized.data(), 0, to);
    socket_.Send(oversized.data(), oversized.size(), to);
}

void SimServer::SendStrayDle(const PeerAddress &to)
{
    // A frame cut right after an escape: SOH, then a DLE with nothing behind it.
    const std::uint8_t cut[] = {0x01, 0x10};
    socket_.Send(cut, sizeof cut, to);
}

bool SimServer::WriteDump(QString &error) const
{
    if (options_.dumpPath.isEmpty())
        return true;
    QSaveFile file(options_.dumpPath);
    const std::string text = board_.Image().WrittenAsIntelHex();
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0
        || !file.commit()) {
        error = QString("cannot write the dump %1: %2").arg(options_.dumpPath, file.errorString());
        return false;
    }
    return true;
}
