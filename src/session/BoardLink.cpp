#include "BoardLink.h"

#include "AnswerFrame.h"
#include "CommandTimings.h"
#include "CrcRequest.h"
#include "FlashLayout.h"
#include "FrameCodec.h"

#include <algorithm>
#include <optional>

namespace Loop {

namespace {
// Datagrams already queued when a request first leaves are dropped, at most this many,
// as the engine drops them: none of them can be its answer.
constexpr int DISCARD_LIMIT = 256;
} // namespace

BoardLink::BoardLink(EventLoop &loop, std::shared_ptr<const FirmwareFrames> frames, Run::LinkEvents &events)
    : Loop(loop)
    , Frames(std::move(frames))
    , Events(events)
    , RetryTimer([this] { OnRetryDue(); })
{}

BoardLink::~BoardLink()
{
    Close();
}

bool BoardLink::Open(const std::string &ip, std::uint16_t port, std::string *error)
{
    Close();
    Sent = 0;
    ShortBootInfo = 0;
    Jumped = false;
    if (!Socket.Open(ip, port, error))
        return false;
    if (!Loop.Add(Socket.Descriptor(), this)) {
        if (error)
            *error = "cannot watch the socket of " + ip;
        Socket.Close();
        return false;
    }
    return true;
}

void BoardLink::Close()
{
    Disarm();
    if (Socket.IsOpen()) {
        Loop.Remove(Socket.Descriptor(), this);
        Socket.Close();
    }
}

void BoardLink::Disarm()
{
    Loop.Cancel(RetryTimer);
    RetryCount = 0;
    Waiting = false;
}

bool BoardLink::SendCommand(char cmd, USHORT tries, USHORT delayMs)
{
    Disarm();
    Last = static_cast<BYTE>(cmd);
    TxPacketLen = 0;
    Staging[0] = cmd;
    switch (Last) {
    case READ_BOOT_INFO:
    case ERASE_FLASH: return ArmStaged(1, tries, delayMs);
    case JMP_TO_APP:
        Jumped = false;
        // Nothing answers it: one try, whatever the caller asks.
        return ArmStaged(1, CommandTimings::JmpToApp.tries, CommandTimings::JmpToApp.delayMs);
    case PROGRAM_FLASH: return ArmProgramFrame(0, tries, delayMs);
    case READ_CRC:
        // With no file, the range the engine reports with none.
        return Frames ? SendCrcRequest(Frames->RangeStart(), Frames->RangeLength(), Frames->RangeCrc(), tries, delayMs)
                      : SendCrcRequest(FLASH_IMAGE_BASE, 0, 0, tries, delayMs);
    default: return false;
    }
}

bool BoardLink::SendCrcRequest(UINT start, UINT length, USHORT crc, USHORT tries, USHORT delayMs)
{
    Disarm();
    Last = READ_CRC;
    Staging[0] = static_cast<char>(READ_CRC);
    return ArmStaged(AppendCrcRequest(Staging, 1, start, length, crc), tries, delayMs);
}

bool BoardLink::ArmStaged(std::size_t payloadLen, USHORT tries, USHORT delayMs)
{
    if (!EncodeFrame(Staging, payloadLen, sizeof Staging, TxPacket, sizeof TxPacket, TxPacketLen))
        return false;
    return Arm(TxPacket, TxPacketLen, tries, delayMs);
}

bool BoardLink::ArmProgramFrame(std::size_t index, USHORT tries, USHORT delayMs)
{
    Disarm();
    Last = PROGRAM_FLASH;
    ProgramFrame = index;
    if (!Frames || index >= Frames->Count())
        return false; // the file is exhausted: programming is complete
    const FirmwareFrames::Frame frame = Frames->At(index);
    return Arm(frame.bytes, frame.length, tries, delayMs);
}

bool BoardLink::Arm(const char *frame, std::size_t length, USHORT tries, USHORT delayMs)
{
    TxFrame = frame;
    TxFrameLen = length;
    RetryCount = tries;
    MaxRetry = tries;
    RetryDelayMs = delayMs;
    ++Arming;
    if (RetryCount == 0)
        return true; // armed with no try: nothing is ever sent, nothing raised
    DropQueued();
    Transmit();
    return true;
}

void BoardLink::DropQueued()
{
    // Nothing queued before a request's first send can be its answer (a late copy of the
    // answer before), so it is dropped unread, counted as the transport counts: first
    // what the batch being handled read behind the datagram at hand, then the socket's,
    // unless the batch found it empty.
    bool drained = false;
    if (RxBatchAt < RxBatchCount) {
        for (int i = RxBatchAt + 1; i < RxBatchCount; ++i)
            Socket.FromBoard(RxBatch[i].from, RxBatch[i].length);
        RxBatchCount = RxBatchAt + 1;
        drained = RxBatchDrained;
    }
    for (int i = 0; i < DISCARD_LIMIT && !drained && Socket.IsOpen(); ++i) {
        unsigned char none = 0;
        sockaddr_in from{};
        const long n = Socket.Receive(&none, 0, from);
        if (n < 0)
            break;
        Socket.FromBoard(from, static_cast<std::size_t>(n));
    }
}

void BoardLink::Transmit()
{
    // A send that fails counts as a try, as the engine's does.
    if (Socket.Send(TxFrame, TxFrameLen)) {
        ++Sent;
        if (Last == JMP_TO_APP)
            Jumped = true;
    }
    RetryCount -= 1;
    Waiting = true;
    Loop.Start(RetryTimer, EventLoop::Clock::now() + std::chrono::milliseconds(RetryDelayMs));
}

void BoardLink::OnRetryDue()
{
    if (!Waiting)
        return;
    // An answer that is already waiting is seen before a retry or the give-up.
    const unsigned long arming = Arming;
    ReadQueued(DATAGRAMS_PER_PASS);
    if (Arming != arming || !Waiting)
        return;
    if (RetryCount > 0) {
        Transmit();
        return;
    }
    Waiting = false;
    switch (Last) {
    case READ_BOOT_INFO:
    case ERASE_FLASH:
    case PROGRAM_FLASH:
    case READ_CRC: Events.NoAnswer(Last); break;
    default: break; // JMP_TO_APP has no answer to miss
    }
}

void BoardLink::StopTxRetries()
{
    Disarm();
}

void BoardLink::GetProgress(int *sent, int *tries)
{
    if (Last == PROGRAM_FLASH) {
        const std::size_t count = Frames ? Frames->Count() : 0;
        // Past the last frame every record has been handed out.
        const std::size_t at = std::min(ProgramFrame, count == 0 ? 0 : count - 1);
        *sent = count == 0 ? 0 : static_cast<int>(Frames->At(at).records);
        *tries = Frames ? static_cast<int>(Frames->TotalRecords()) : 0;
    } else if (ProgressInTries(Last)) {
        *sent = MaxRetry - RetryCount;
        *tries = MaxRetry;
    }
}

void BoardLink::OnReadable()
{
    ReadQueued(DATAGRAMS_PER_PASS);
}

void BoardLink::ReadQueued(int limit)
{
    const unsigned long arming = Arming;
    for (int left = limit; left > 0 && Socket.IsOpen();) {
        const int asked = std::min(left, READ_BATCH);
        RxBatchCount = Socket.ReceiveBatch(RxBatch, asked);
        RxBatchDrained = RxBatchCount < asked;
        left -= RxBatchCount;
        for (RxBatchAt = 0; RxBatchAt < RxBatchCount && Socket.IsOpen(); ++RxBatchAt) {
            const BoardSocket::Datagram &d = RxBatch[RxBatchAt];
            ReceiveDatagram(d.from, d.bytes, d.length);
        }
        const bool drained = RxBatchDrained;
        RxBatchCount = 0;
        RxBatchAt = 0;
        // A command armed meanwhile dropped what was queued before it left: whatever
        // comes now is for the loop's next pass.
        if (drained || Arming != arming)
            return;
    }
}

void BoardLink::ReceiveDatagram(const sockaddr_in &from, const unsigned char *bytes, std::size_t length)
{
    if (!Socket.FromBoard(from, length))
        return;
    const std::size_t taken = std::min(length, RX_DATAGRAM_BYTES);
    Socket.Tapped(false, bytes, taken);
    // Each answer is one datagram holding one frame: nothing of the one before counts.
    if (DecodeAnswer(bytes, taken, RxData, RxDataLen))
        Dispatch();
}

void BoardLink::Dispatch()
{
    const auto command = static_cast<BYTE>(RxData[0]);
    // Only an answer to the command in flight is an answer: a code we do not know, a
    // late answer to an earlier command or one after its command was given up leaves
    // the link as it is.
    if (command < READ_BOOT_INFO || command > READ_CRC || command != Last || !Waiting)
        return;
    unsigned char major = 0;
    unsigned char minor = 0;
    // The board must give the version with it: a shorter answer is none.
    if (command == READ_BOOT_INFO && !BootInfoVersion(RxData, RxDataLen, major, minor)) {
        ++ShortBootInfo;
        return;
    }
    Disarm();
    switch (command) {
    case READ_BOOT_INFO: Events.BootInfo(true, major, minor); break;
    case ERASE_FLASH: Events.Erased(); break;
    case PROGRAM_FLASH: NextProgramFrame(); break;
    case READ_CRC: {
        USHORT crc = 0;
        Events.CrcAnswer(ReportedCrcOf(RxData, RxDataLen, crc) ? std::optional<USHORT>(crc) : std::nullopt);
        break;
    }
    default: break;
    }
}

void BoardLink::NextProgramFrame()
{
    const std::size_t answered = ProgramFrame;
    const FirmwareFrames::Frame frame = Frames->At(answered);
    Events.Programmed(static_cast<std::int32_t>(frame.records), static_cast<std::int32_t>(Frames->TotalRecords()));
    // As the engine: the next batch with the tries and delay armed last, then the end
    // when there is none.
    if (!ArmProgramFrame(answered + 1, MaxRetry, RetryDelayMs))
        Events.ProgramCompleted();
}

} // namespace Loop
