#include "SimServer.h"

#include "Transcript.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QSaveFile>
#include <QTextStream>

SimServer::SimServer(const SimOptions &options, QObject *parent)
    : QObject(parent), options_(options), board_(options.board)
{
}

bool SimServer::Start(QString &error, int &exitCode)
{
    if (!options_.logPath.isEmpty()) {
        log_.setFileName(options_.logPath);
        if (!log_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = QString("cannot write the log %1: %2").arg(options_.logPath, log_.errorString());
            exitCode = 1;
            return false;
        }
    }
    // No address sharing: a second simulator on the same address and port must fail
    // here rather than steal the first one's datagrams.
    if (!socket_.bind(options_.address, options_.port, QAbstractSocket::DontShareAddress)) {
        error = QString("cannot listen on %1:%2: %3")
                    .arg(options_.address.toString())
                    .arg(options_.port)
                    .arg(socket_.errorString());
        exitCode = 2;
        return false;
    }
    if (!options_.stranger.isNull()) {
        strangerSocket_ = std::make_unique<QUdpSocket>();
        if (!strangerSocket_->bind(options_.stranger, socket_.localPort(), QAbstractSocket::DontShareAddress)) {
            error = QString("cannot bind the stranger to %1:%2: %3")
                        .arg(options_.stranger.toString())
                        .arg(socket_.localPort())
                        .arg(strangerSocket_->errorString());
            exitCode = 2;
            return false;
        }
    }
    connect(&socket_, &QUdpSocket::readyRead, this, &SimServer::ReadDatagrams);
    if (options_.idleExitSeconds > 0) {
        idleTimer_.setSingleShot(true);
        idleTimer_.setInterval(static_cast<int>(options_.idleExitSeconds * 1000.0));
        connect(&idleTimer_, &QTimer::timeout, qApp, &QCoreApplication::quit);
        idleTimer_.start();
    }
    clock_.start();
    return true;
}

QString SimServer::ListeningText() const
{
    const QHostAddress address = socket_.localAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                              : address.toString();
    return QString("%1:%2").arg(host).arg(socket_.localPort());
}

void SimServer::ReadDatagrams()
{
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        if (!datagram.isValid())
            break;
        if (options_.idleExitSeconds > 0)
            idleTimer_.start();

        const QByteArray bytes = datagram.data();
        const Outcome outcome =
            board_.HandleDatagram(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size()));
        const QHostAddress from = datagram.senderAddress();
        const quint16 fromPort = static_cast<quint16>(datagram.senderPort());

        if (strangerSocket_ && !outcome.strangerAnswer.empty())
            SendAnswer(*strangerSocket_, outcome.strangerAnswer, 1, from, fromPort);
        if (!outcome.answer.empty()) {
            if (outcome.delayMs == 0) {
                if (outcome.junk)
                    SendJunk(from, fromPort);
                if (outcome.strayDle)
                    SendStrayDle(from, fromPort);
                SendAnswer(socket_, outcome.answer, outcome.copies, from, fromPort);
            } else {
                QTimer::singleShot(outcome.delayMs, this, [this, frame = outcome.answer, copies = outcome.copies,
                                                           junk = outcome.junk, strayDle = outcome.strayDle,
                                                           from, fromPort] {
                    if (junk)
                        SendJunk(from, fromPort);
                    if (strayDle)
                        SendStrayDle(from, fromPort);
                    SendAnswer(socket_, frame, copies, from, fromPort);
                });
            }
        }
        // Written after any immediate answer left, so a reader that sees the line
        // can rely on the answer being on its way.
        if (log_.isOpen()) {
            const std::string line = FormatTranscriptLine(clock_.elapsed(), outcome) + "\n";
            log_.write(line.data(), static_cast<qint64>(line.size()));
            log_.flush();
        }
    }
}

void SimServer::SendAnswer(QUdpSocket &socket, const std::vector<std::uint8_t> &frame, int copies,
                           const QHostAddress &to, quint16 port)
{
    const QByteArray bytes(reinterpret_cast<const char *>(frame.data()), static_cast<int>(frame.size()));
    for (int i = 0; i < copies; ++i) {
        if (socket.writeDatagram(bytes, to, port) != bytes.size()) {
            QTextStream(stderr) << "ostrelin-board-sim: cannot send an answer to " << to.toString() << ":" << port
                                << ": " << socket.errorString() << "\n";
        }
    }
}

void SimServer::SendJunk(const QHostAddress &to, quint16 port)
{
    // An empty datagram, then one longer than the host reads, of bytes that hold no
    // frame: both come from the board's own address, so only their content can tell.
    socket_.writeDatagram(QByteArray(), to, port);
    socket_.writeDatagram(QByteArray(400, '\x55'), to, port);
}

void SimServer::SendStrayDle(const QHostAddress &to, quint16 port)
{
    // A frame cut right after an escape: SOH, then a DLE with nothing behind it.
    socket_.writeDatagram(QByteArray("\x01\x10", 2), to, port);
}

bool SimServer::WriteDump(QString &error) const
{
    if (options_.dumpPath.isEmpty())
        return true;
    QSaveFile file(options_.dumpPath);
    const std::string text = board_.Image().WrittenAsIntelHex();
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
        error = QString("cannot write the dump %1: %2").arg(options_.dumpPath, file.errorString());
        return false;
    }
    return true;
}
