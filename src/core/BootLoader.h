#pragma once

#include "BootLoaderTypes.h"
#include "Ethernet.h"
#include "FlashLayout.h"
#include "Hex.h"
#include "WorkerWakeup.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// Staging area for the payload being built, then its two CRC bytes, before stuffing.
// Used only inside SendCommand, under the engine's transmit lock.
extern char Buff[TX_BUFFER_SIZE];

// Decoder state: the previous received byte was an unescaped DLE. BuildRxFrame carries
// it from one chunk to the next; the worker does not use it, since an answer is one
// whole datagram, read on its own (DecodeAnswer).
extern bool Escape;

// Host side of the bootloader protocol. One engine talks to one board: the caller
// opens the port, registers callbacks, loads the HEX file, starts the worker and
// issues commands; the worker sends, retries and turns answers and time-outs into
// callbacks, all of which run on the worker thread.
class CBootLoader
{
public:
    CBootLoader();
    ~CBootLoader();
    CBootLoader(const CBootLoader &) = delete;
    CBootLoader &operator=(const CBootLoader &) = delete;

    // Replaces the function of one event; identifiers outside 0..8 are ignored.
    // Register before the worker starts.
    void RegisterCallback(T_CallBacks cb, callback_t fn);

    // Builds, frames and arms a command, and wakes the worker (from another thread; from
    // a callback the worker sends it in the same pass); any thread. True when a
    // frame was armed, false when nothing will be sent (unknown command, no file, file
    // exhausted, or a payload too large for the buffers).
    bool SendCommand(char cmd, USHORT Retries, USHORT DelayInMs);
    // READ_CRC for a range of the caller's: `length` bytes from `start`, whose CRC the
    // host reckons is `crc`. The same request and answer as SendCommand(READ_CRC), which
    // asks for the loaded file's whole range; any thread.
    bool SendCrcRequest(UINT start, UINT length, USHORT crc, USHORT Retries, USHORT DelayInMs);

    // Worker-thread dispatchers: a valid frame in RxData, or exhausted retries.
    void HandleResponse();
    void HandleNoResponse();

    void GetProgress(int *Lower, int *Upper);
    // The CRC a READ_CRC answer reports after its command byte; false when it carries
    // none. Valid while the ON_READ_CRC callback runs (the answer is still in RxData).
    bool ReportedCrc(USHORT *crc) const;
    bool LoadHexFile(const char *file);
    USHORT CalculateFlashCRC();

    // Feeds received bytes to the frame decoder; the outcome is RxFrameValid,
    // RxData and RxDataLen.
    void BuildRxFrame(const unsigned char *buff, USHORT buffLen);

    // Port operations: only ETH has a transport behind it.
    void OpenPort(USHORT skt, const std::string &ip);
    BOOL GetPortOpenStatus();
    void ClosePort();
    void WritePort(const char *buffer, int bufflen);
    USHORT ReadPort(char *buffer, int bufflen);
    // Drops whatever has arrived but not been read yet.
    void DiscardPortInput();

    // Starts the worker for a run (window thread). Waits for a previous worker first.
    void CreateRxTxThread();
    // Asks the worker to stop and wakes it. From any other thread it also waits until
    // the worker has finished (at once, unless a callback is running); from the worker
    // itself (a callback) it only sets the request.
    void ShutdownThread();
    static unsigned RxTxThread(void *lpParam);
    void ReceiveTask();
    void TransmitTask();
    void StopTxRetries();

    char TxPacket[TX_BUFFER_SIZE] = {};
    USHORT TxPacketLen = 0;
    char RxData[RX_BUFFER_SIZE] = {};
    USHORT RxDataLen = 0;
    USHORT RetryCount = 0;
    bool RxFrameValid = false;
    BYTE LastSentCommand = 0;
    bool NoResponseFromDevice = false;
    UINT TxState = 0;
    USHORT MaxRetry = 0;
    USHORT TxRetryDelay = 0;
    CHexManager HexManager;
    bool ResetHexFilePtr = true;
    UINT PortSelected = USB;
    callback_t On_READ_BOOT_INFO = nullptr;
    callback_t On_ERASE_FLASH = nullptr;
    callback_t On_READ_CRC = nullptr;
    callback_t On_PROGRAM_FLASH = nullptr;
    callback_t On_PROGRAM_FLASH_COMPLETED = nullptr;
    callback_t On_READ_BOOT_INFO_NOACK = nullptr;
    callback_t On_ERASE_FLASH_NOACK = nullptr;
    callback_t On_READ_CRC_NOACK = nullptr;
    callback_t On_PROGRAM_FLASH_NOACK = nullptr;
    std::atomic<bool> ExitThread{false};
    std::atomic<bool> ThreadKilled{false};
    CEthernet Ethernet;
    // READ_BOOT_INFO answers too short to carry the version, since the worker started:
    // they are not answers, and a run that gets only those can say so.
    std::atomic<unsigned> ShortBootInfoAnswers{0};

private:
    // Builds the PROGRAM_FLASH data after the command byte; returns the new length,
    // or 0 when no record could be read.
    std::size_t AppendHexRecords(std::size_t buffLen);
    bool EncodeTxPacket(std::size_t buffLen);
    // Appends READ_CRC's start, length and CRC to Buff at `buffLen`; the new length.
    static std::size_t AppendCrcRange(std::size_t buffLen, UINT start, UINT len, USHORT crc);
    // Frames Buff's `buffLen` bytes into TxPacket and arms it; under TxLock.
    bool ArmTxPacket(std::size_t buffLen, USHORT tries, USHORT delay);
    void Invoke(callback_t fn, int nargs, void *args);
    // True while an answer to LastSentCommand can still count: from its first send until
    // it is answered or its no-response has been handled. Worker thread.
    bool AnswerAwaited();
    // How long the worker may sleep after a pass: 0 when there is work now, the time to
    // the retry deadline while an answer is awaited, -1 (no deadline) when idle.
    int WaitTimeoutMs();
    void WaitForWork();

    // Guards Buff, TxPacket, TxPacketLen, RetryCount, MaxRetry, TxRetryDelay, TxState,
    // NextRetryTimeInMs and LastSentCommand; never held while a callback runs.
    std::mutex TxLock;
    UINT NextRetryTimeInMs = 0;
    AddressBase BoardBase; // what the board holds after the last PROGRAM_FLASH frame built

    WorkerWakeup Wakeup;   // signalled by SendCommand, ShutdownThread and CreateRxTxThread
    std::mutex WorkerLock; // guards Worker for the threads that start and join it
    std::thread Worker;
    std::atomic<std::thread::id> WorkerId{};
};
