#include "BootLoader.h"

#include "AnswerFrame.h"
#include "TickCounter.h"

void CBootLoader::CreateRxTxThread()
{
    std::lock_guard<std::mutex> lock(WorkerLock);
    // The worker is kept joinable rather than detached, so that stopping it also
    // waits for the thread itself to be gone, not only for its loop to end.
    if (Worker.joinable()) {
        ExitThread = true;
        Wakeup.Signal();
        Worker.join();
    }
    ExitThread = false;
    ThreadKilled = false;
    ShortBootInfoAnswers = 0;
    Worker = std::thread(&CBootLoader::RxTxThread, this);
}

void CBootLoader::ShutdownThread()
{
    ExitThread = true;
    Wakeup.Signal();
    // From a callback the worker cannot wait for itself; its loop ends after the callback.
    if (WorkerId.load() == std::this_thread::get_id())
        return;
    std::lock_guard<std::mutex> lock(WorkerLock);
    if (Worker.joinable())
        Worker.join();
    WorkerId = std::thread::id();
}

unsigned CBootLoader::RxTxThread(void *lpParam)
{
    auto *engine = static_cast<CBootLoader *>(lpParam);
    engine->WorkerId = std::this_thread::get_id();
    // Between passes the worker sleeps until there is something to do, rather than for
    // a fixed few microseconds: a fixed sleep burns a good part of a core while a board
    // is awaited and adds up to a pass to every answer.
    while (!engine->ExitThread) {
        engine->ReceiveTask();
        engine->TransmitTask();
        engine->WaitForWork();
    }
    engine->ThreadKilled = true;
    return 0;
}

bool CBootLoader::AnswerAwaited()
{
    // A no-response that is raised but not yet handled still gives way to its answer.
    if (NoResponseFromDevice)
        return true;
    // Armed but not sent yet: nothing that has come in can answer it.
    std::lock_guard<std::mutex> lock(TxLock);
    return TxState == 1;
}

int CBootLoader::WaitTimeoutMs()
{
    if (ExitThread || NoResponseFromDevice)
        return 0;
    std::lock_guard<std::mutex> lock(TxLock);
    if (TxState == 0)
        return RetryCount > 0 ? 0 : -1;
    // The scheduler acts once the clock is strictly past the deadline.
    const auto left = static_cast<std::int32_t>(NextRetryTimeInMs - GetTickCountMs());
    return left < 0 ? 0 : left + 1;
}

void CBootLoader::WaitForWork()
{
    const int timeoutMs = WaitTimeoutMs();
    if (timeoutMs == 0)
        return;
    Wakeup.Wait(Ethernet.SocketDescriptor(), timeoutMs);
}

void CBootLoader::ReceiveTask()
{
    unsigned char buffer[RX_BUFFER_SIZE];
    const USHORT n = ReadPort(reinterpret_cast<char *>(buffer), RX_DATAGRAM_BYTES);
    // Each answer is one datagram holding one frame, read as the scan and the station
    // read it: whatever the datagram before left (a frame cut short, a stray unescaped
    // DLE) must not turn this one's SOH into data or complete a frame with it.
    if (n > 0 && !RxFrameValid)
        RxFrameValid = DecodeAnswer(buffer, n, RxData, RxDataLen);

    if (RxFrameValid) {
        RxFrameValid = false;
        const auto command = static_cast<BYTE>(RxData[0]);
        BYTE expected = 0;
        {
            std::lock_guard<std::mutex> lock(TxLock);
            expected = LastSentCommand;
        }
        // Only an answer to the command in flight is an answer. Anything else (a code
        // we do not know, a late answer to an earlier command, an answer that comes
        // after its command has failed) leaves the engine as it is, instead of
        // stopping retries, replaying old events or carrying on a failed run.
        if (command < READ_BOOT_INFO || command > READ_CRC || command != expected || !AnswerAwaited())
            return;
        // The board must give the version with it: a shorter answer is none.
        unsigned char major = 0;
        unsigned char minor = 0;
        if (command == READ_BOOT_INFO && !BootInfoVersion(RxData, RxDataLen, major, minor)) {
            ++ShortBootInfoAnswers;
            return;
        }
        StopTxRetries();
        // Answered after all: a no-response raised on the pass before is void.
        NoResponseFromDevice = false;
        // What else is queued now (a copy of this answer, an answer to one of its
        // retries) is dropped before the next request's first send, not here: nothing
        // queued before a request leaves can be its answer, and one drop a frame is
        // enough.
        HandleResponse();
    } else if (NoResponseFromDevice) {
        NoResponseFromDevice = false;
        RxFrameValid = false;
        HandleNoResponse();
    }
}

void CBootLoader::TransmitTask()
{
    std::lock_guard<std::mutex> lock(TxLock);
    if (TxState == 0) {
        if (RetryCount > 0) {
            // A request's first send: nothing queued before it can be its answer. A copy of
            // the last answer that came in while this frame was being built is dropped
            // here, not taken for the answer to this one.
            DiscardPortInput();
            WritePort(TxPacket, TxPacketLen);
            RetryCount -= 1;
            TxState = 1;
            NextRetryTimeInMs = GetTickCountMs() + TxRetryDelay;
        }
        return;
    }

    // Every transmission, the last one included, gets the whole retry delay for its
    // answer before the next one goes out or the command is given up.
    const UINT now = GetTickCountMs();
    if (!TickIsAfter(now, NextRetryTimeInMs))
        return;
    if (RetryCount > 0) {
        NextRetryTimeInMs = now + TxRetryDelay;
        WritePort(TxPacket, TxPacketLen);
        RetryCount -= 1;
    } else {
        NoResponseFromDevice = true;
        TxState = 0;
    }
}

void CBootLoader::StopTxRetries()
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxState = 0;
    RetryCount = 0;
}
