/*
 * Holds the command side of the engine. SendCommand and SendCrcRequest build a payload in Buff
 * under TxLock, and ArmTxPacket frames it into TxPacket, sets the tries and wakes the worker. On
 * the worker thread, HandleResponse and HandleNoResponse turn an answer or a time-out into the
 * registered callback. A PROGRAM_FLASH answer arms the next batch of records itself, so
 * programming runs on until no record is left, which raises ON_PROGRAM_FLASH_COMPLETED.
 * GetProgress reports lines or tries under the same lock.
 */
#include "BootLoader.h"

#include "AnswerFrame.h"
#include "CrcRequest.h"
#include "FrameCodec.h"
#include "ProgramBatch.h"

#include <cstdio>

// One array at namespace scope, not a member, so every engine in the process builds its payloads
// in it.
char Buff[TX_BUFFER_SIZE];

CBootLoader::CBootLoader() = default;

CBootLoader::~CBootLoader()
{
    // The worker is stopped and, from another thread, joined before the members it uses are
    // destroyed.
    ShutdownThread();
}

void CBootLoader::RegisterCallback(T_CallBacks cb, callback_t fn)
{
    // There is no default case, so an identifier outside the enum changes nothing.
    switch (cb) {
    case ON_READ_BOOT_INFO: On_READ_BOOT_INFO = fn; break;
    case ON_ERASE_FLASH: On_ERASE_FLASH = fn; break;
    case ON_READ_CRC: On_READ_CRC = fn; break;
    case ON_PROGRAM_FLASH: On_PROGRAM_FLASH = fn; break;
    case ON_PROGRAM_FLASH_COMPLETED: On_PROGRAM_FLASH_COMPLETED = fn; break;
    case ON_READ_BOOT_INFO_NOACK: On_READ_BOOT_INFO_NOACK = fn; break;
    case ON_ERASE_FLASH_NOACK: On_ERASE_FLASH_NOACK = fn; break;
    case ON_READ_CRC_NOACK: On_READ_CRC_NOACK = fn; break;
    case ON_PROGRAM_FLASH_NOACK: On_PROGRAM_FLASH_NOACK = fn; break;
    }
}

std::size_t CBootLoader::AppendHexRecords(std::size_t buffLen)
{
    return AppendProgramBatch(HexManager, BoardBase, Buff, sizeof(Buff), buffLen, sizeof(TxPacket));
}

bool CBootLoader::SendCommand(char cmd, USHORT Retries, USHORT DelayInMs)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxPacketLen = 0;
    LastSentCommand = static_cast<BYTE>(cmd);
    // Whatever was armed before is replaced; a refused command leaves nothing armed.
    RetryCount = 0;

    const auto command = static_cast<BYTE>(cmd);
    // Only codes 1 to 5 are accepted; a 0 or a 6 returns false, with RetryCount already 0, so
    // nothing is armed.
    if (command < READ_BOOT_INFO || command > JMP_TO_APP)
        return false;

    Buff[0] = cmd;
    std::size_t buffLen = 1;
    USHORT tries = Retries;
    USHORT delay = DelayInMs;

    switch (command) {
    case READ_BOOT_INFO:
    case ERASE_FLASH: break;
    // JMP_TO_APP ignores the caller's values: it is sent once and given 10 ms. ReceiveTask takes
    // no answer to it, so after those 10 ms HandleNoResponse runs, and its switch has no case for
    // this command.
    case JMP_TO_APP:
        tries = 1;
        delay = 10;
        break;
    case PROGRAM_FLASH:
        // True on a call from outside, which rewinds the file and the board's address base;
        // HandleResponse clears it so that its follow-up call carries on from the records already
        // sent.
        if (ResetHexFilePtr) {
            if (!HexManager.ResetHexFilePointer())
                return false;
            BoardBase = AddressBase(); // programming starts on a freshly erased board
        }
        buffLen = AppendHexRecords(buffLen);
        // A zero length means no record was left to read (or none fit), and HandleResponse turns
        // that into ON_PROGRAM_FLASH_COMPLETED.
        if (buffLen == 0)
            return false;
        std::fflush(stdout);
        break;
    case READ_CRC: {
        UINT start = 0;
        UINT len = 0;
        USHORT crc = 0;
        // Asks for the loaded file's whole range with its CRC, so the board can compare its own
        // CRC against it.
        HexManager.VerifyFlash(&start, &len, &crc);
        buffLen = AppendCrcRange(buffLen, start, len, crc);
        break;
    }
    }
    return ArmTxPacket(buffLen, tries, delay);
}

bool CBootLoader::SendCrcRequest(UINT start, UINT length, USHORT crc, USHORT Retries, USHORT DelayInMs)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxPacketLen = 0;
    LastSentCommand = READ_CRC;
    RetryCount = 0;
    Buff[0] = static_cast<char>(READ_CRC);
    // The range follows the command byte, which sits at index 0, so appending starts at length 1.
    return ArmTxPacket(AppendCrcRange(1, start, length, crc), Retries, DelayInMs);
}

std::size_t CBootLoader::AppendCrcRange(std::size_t buffLen, UINT start, UINT len, USHORT crc)
{
    return AppendCrcRequest(Buff, buffLen, start, len, crc);
}

bool CBootLoader::ArmTxPacket(std::size_t buffLen, USHORT tries, USHORT delay)
{
    if (!EncodeTxPacket(buffLen))
        return false;

    // Armed only now that TxPacket is complete, so the worker never sends half a frame.
    RetryCount = tries;
    // MaxRetry keeps the full count, which GetProgress measures against and which the next
    // PROGRAM_FLASH batch reuses.
    MaxRetry = tries;
    TxRetryDelay = delay;
    // The worker may be asleep with no deadline: it sends on waking. Armed by the worker
    // itself (a callback), the frame goes out later in the same pass.
    if (WorkerId.load() != std::this_thread::get_id())
        Wakeup.Signal();
    return true;
}

void CBootLoader::Invoke(callback_t fn, int nargs, void *args)
{
    if (fn)
        fn(nargs, args);
}

void CBootLoader::HandleResponse()
{
    switch (static_cast<BYTE>(RxData[0])) {
    case READ_BOOT_INFO: {
        // Major and minor version; an answer too short to carry them reads as 0.0
        // rather than as whatever an earlier frame left in the buffer.
        unsigned char version[2] = {0, 0};
        BootInfoVersion(RxData, RxDataLen, version[0], version[1]);
        Invoke(On_READ_BOOT_INFO, 2, version);
        break;
    }
    case ERASE_FLASH: Invoke(On_ERASE_FLASH, 0, nullptr); break;
    case PROGRAM_FLASH: {
        // Here nargs is sizeof(progress), i.e. 8 bytes for two int32 values (current line, total
        // lines), unlike READ_BOOT_INFO, which passes a count of 2.
        std::int32_t progress[2] = {static_cast<std::int32_t>(HexManager.HexCurrLineNo),
                                    static_cast<std::int32_t>(HexManager.HexTotalLines)};
        Invoke(On_PROGRAM_FLASH, sizeof(progress), progress);
        // The values are copied under TxLock and the lock is released before SendCommand, which
        // takes TxLock itself; a std::mutex held twice by one thread deadlocks.
        USHORT retries = 0;
        USHORT delay = 0;
        {
            std::lock_guard<std::mutex> lock(TxLock);
            retries = MaxRetry;
            delay = TxRetryDelay;
        }
        ResetHexFilePtr = false;
        // A false here covers an exhausted file as well as a batch that fails to build, and ends
        // programming.
        if (!SendCommand(PROGRAM_FLASH, retries, delay))
            Invoke(On_PROGRAM_FLASH_COMPLETED, 0, nullptr);
        ResetHexFilePtr = true;
        break;
    }
    case READ_CRC: Invoke(On_READ_CRC, 0, nullptr); break;
    default: break;
    }
}

void CBootLoader::HandleNoResponse()
{
    // LastSentCommand is copied and the lock released before the callback, because TxLock is never
    // held while a callback runs.
    BYTE last = 0;
    {
        std::lock_guard<std::mutex> lock(TxLock);
        last = LastSentCommand;
    }
    switch (last) {
    case READ_BOOT_INFO: Invoke(On_READ_BOOT_INFO_NOACK, 0, nullptr); break;
    case ERASE_FLASH: Invoke(On_ERASE_FLASH_NOACK, 0, nullptr); break;
    case PROGRAM_FLASH: Invoke(On_PROGRAM_FLASH_NOACK, 0, nullptr); break;
    case READ_CRC: Invoke(On_READ_CRC_NOACK, 0, nullptr); break;
    default: break;
    }
}

void CBootLoader::GetProgress(int *Lower, int *Upper)
{
    std::lock_guard<std::mutex> lock(TxLock);
    // Sent 3 tries with RetryCount at 1, this gives Lower 2 and Upper 3. For a command outside
    // both cases, such as none sent yet, the outputs are left untouched.
    if (LastSentCommand == PROGRAM_FLASH) {
        *Lower = static_cast<int>(HexManager.HexCurrLineNo);
        *Upper = static_cast<int>(HexManager.HexTotalLines);
    } else if (ProgressInTries(LastSentCommand)) {
        *Lower = MaxRetry - RetryCount;
        *Upper = MaxRetry;
    }
}

bool CBootLoader::ReportedCrc(USHORT *crc) const
{
    // Reads the answer still in RxData, so this holds only while that answer has not been
    // replaced.
    return ReportedCrcOf(RxData, RxDataLen, *crc);
}

bool CBootLoader::LoadHexFile(const char *file)
{
    return HexManager.LoadHexFile(file);
}

USHORT CBootLoader::CalculateFlashCRC()
{
    UINT start = 0;
    UINT len = 0;
    USHORT crc = 0;
    // Uses the same VerifyFlash as SendCommand(READ_CRC), so this CRC matches the one the request
    // sends.
    HexManager.VerifyFlash(&start, &len, &crc);
    return crc;
}
