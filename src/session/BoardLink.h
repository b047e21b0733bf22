#pragma once

#include "BoardSocket.h"
#include "BootLoaderTypes.h"
#include "DefaultPort.h"
#include "EventLoop.h"
#include "FirmwareFrames.h"
#include "RunLink.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Loop {

// One board's link on an event loop: the engine's commands, retries and dispatch for one
// board, with its own socket and buffers, so that one thread drives any number of them.
// The rules are the engine's: a request's first send drops what is queued, the frame
// goes out at 0, D, 2D ... for its N tries, and the last one gets its whole delay D
// before the command is given up; only an answer to the command in flight, from the
// board's address and port, counts; each answered PROGRAM_FLASH sends the next of the
// shared frames. Every call, and every LinkEvents call it makes, runs on the loop's
// thread; an event may arm the next command, but must not destroy the link. The loop
// outlives its links.
class BoardLink final : public Run::Link, private EventLoop::Readable
{
public:
    // At most this many datagrams are read per readiness (and before a retry), so that a
    // flooded board's socket cannot hold the loop: the rest waits for the next pass.
    static constexpr int DATAGRAMS_PER_PASS = 16;

    BoardLink(EventLoop &loop, std::shared_ptr<const FirmwareFrames> frames, Run::LinkEvents &events);
    ~BoardLink() override;
    BoardLink(const BoardLink &) = delete;
    BoardLink &operator=(const BoardLink &) = delete;

    // Opens the socket to ip:port and watches it on the loop; false with the reason in
    // `error` (an address that is not IPv4, a socket that cannot be made). Commands
    // armed before Open go nowhere, as the engine's with no port.
    bool Open(const std::string &ip, std::uint16_t port = DEFAULT_BOOTLOADER_PORT, std::string *error = nullptr);
    // Closes the socket and drops whatever is armed; no event follows.
    void Close();
    bool IsOpen() const { return Socket.IsOpen(); }

    bool SendCommand(char cmd, USHORT tries, USHORT delayMs) override;
    bool SendCrcRequest(UINT start, UINT length, USHORT crc, USHORT tries, USHORT delayMs) override;
    void StopTxRetries() override;
    void GetProgress(int *sent, int *tries) override;

    // One datagram taken off the socket, from `from`: `length` is its whole length and
    // bytes[0 .. min(length, RX_DATAGRAM_BYTES)) its first bytes. What the socket's handler
    // calls for each one it reads; the datagram is counted, decoded and dispatched.
    void ReceiveDatagram(const sockaddr_in &from, const unsigned char *bytes, std::size_t length);

    // The command armed last (successfully or not), as the engine's LastSentCommand.
    BYTE LastCommand() const { return Last; }
    // True while an answer to LastCommand() can still count: sent, not yet answered or
    // given up.
    bool AnswerAwaited() const { return Waiting; }
    // True once the JMP_TO_APP armed last has been taken by the kernel: nothing answers
    // it, so this is how a caller knows it left.
    bool JumpSent() const { return Jumped; }
    // Datagrams the kernel took since Open, every try counted; a failed send is a try
    // but not counted here.
    unsigned long Transmissions() const { return Sent; }
    // READ_BOOT_INFO answers too short to carry the version since Open: no answers.
    unsigned ShortBootInfoAnswers() const { return ShortBootInfo; }

    const sockaddr_in &BoardAddress() const { return Socket.Board(); }
    std::uint16_t LocalPort() const { return Socket.LocalPort(); }
    unsigned ForeignDatagrams(std::string *firstFrom = nullptr) const { return Socket.ForeignDatagrams(firstFrom); }
    unsigned OversizeDatagrams() const { return Socket.OversizeDatagrams(); }
    std::string SendError() const { return Socket.SendError(); }
    void TapDatagrams(BoardSocket::DatagramTap tap) { Socket.TapDatagrams(std::move(tap)); }

private:
    void OnReadable() override;
    // Reads at most `limit` datagrams off the socket, each through ReceiveDatagram.
    void ReadQueued(int limit);
    // A request's first send: drops what was queued before it, the rest of the batch
    // being read first.
    void DropQueued();
    // Frames staging[0 .. payloadLen) into the transmit buffer and arms it.
    bool ArmStaged(std::size_t payloadLen, USHORT tries, USHORT delayMs);
    // Arms `frame` (the transmit buffer or a shared frame) and makes its first send.
    bool Arm(const char *frame, std::size_t length, USHORT tries, USHORT delayMs);
    bool ArmProgramFrame(std::size_t index, USHORT tries, USHORT delayMs);
    void Transmit();
    void OnRetryDue();
    void Disarm();
    void Dispatch();
    void NextProgramFrame();

    EventLoop &Loop;
    std::shared_ptr<const FirmwareFrames> Frames;
    Run::LinkEvents &Events;
    BoardSocket Socket;
    EventLoop::Timer RetryTimer;

    char Staging[TX_BUFFER_SIZE] = {};
    char TxPacket[TX_BUFFER_SIZE] = {};
    std::uint16_t TxPacketLen = 0;
    // Datagrams are read a few at a time: one call both takes the answer and tells that
    // nothing is queued behind it, which the next request's first send would drop.
    static constexpr int READ_BATCH = 4;
    BoardSocket::Datagram RxBatch[READ_BATCH];
    int RxBatchCount = 0;        // read in the batch being handled
    int RxBatchAt = 0;           // the one being handled
    bool RxBatchDrained = false; // the socket was empty after the batch
    char RxData[RX_BUFFER_SIZE] = {};
    std::uint16_t RxDataLen = 0;

    const char *TxFrame = nullptr; // the frame armed: TxPacket or one of Frames
    std::size_t TxFrameLen = 0;
    BYTE Last = 0;
    USHORT RetryCount = 0;
    USHORT MaxRetry = 0;
    USHORT RetryDelayMs = 0;
    bool Waiting = false;         // sent, not answered or given up
    std::size_t ProgramFrame = 0; // the PROGRAM_FLASH frame armed last
    bool Jumped = false;
    unsigned long Arming = 0; // counts commands armed, to tell one from the next
    unsigned long Sent = 0;
    unsigned ShortBootInfo = 0;
};

} // namespace Loop
