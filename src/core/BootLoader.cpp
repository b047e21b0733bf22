#include "BootLoader.h"

#include "AnswerFrame.h"
#include "FrameCodec.h"

#include <cstdio>
#include <cstring>

char Buff[TX_BUFFER_SIZE];

namespace {
// Text-line bound handed to the HEX manager for each record, and the scratch a
// record is converted into before it is known to fit in the frame being built.
constexpr UINT HEX_LINE_LIMIT = 995;
constexpr std::size_t RECORDS_PER_FRAME = 11;
// A line of at most HEX_LINE_LIMIT - 1 characters, colon included.
constexpr std::size_t MAX_RECORD_BYTES = (HEX_LINE_LIMIT - 2) / 2;
// The first record of a frame always fits, even stuffed throughout, so a frame is
// never refused for its size and the end of the file is the only way to get none.
static_assert(1 + MAX_RECORD_BYTES + 2 <= TX_BUFFER_SIZE);
static_assert(2 + 2 * (1 + MAX_RECORD_BYTES + 2) <= TX_BUFFER_SIZE);
} // namespace

CBootLoader::CBootLoader() = default;

CBootLoader::~CBootLoader()
{
    ShutdownThread();
}

void CBootLoader::RegisterCallback(T_CallBacks cb, callback_t fn)
{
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
    char record[MAX_RECORD_BYTES + 1];
    const AddressBase start = BoardBase;
    AddressBase base = start;
    bool leadingData = false;
    std::size_t records = 0;
    // Kept as records are added, so the frame's size is known without encoding it.
    std::size_t stuffed = StuffedLength(Buff, buffLen);
    for (std::size_t call = 0; call < RECORDS_PER_FRAME; ++call) {
        const USHORT n = HexManager.GetNextHexRecord(record, HEX_LINE_LIMIT);
        if (n == 0) {
            if (call == 0)
                return 0; // nothing left: programming is complete
            continue;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(record);
        const AddressBase after = n >= 4 ? base.After(bytes[3], bytes + 4, n - 4u) : base;
        // Whole records only, and never more than the staging buffer (payload plus
        // CRC) or the stuffed frame can hold: a record that does not fit waits for
        // the next frame.
        const std::size_t recordStuffed = StuffedLength(record, n);
        bool fits = buffLen + n + 2 <= sizeof(Buff);
        if (fits) {
            std::memcpy(&Buff[buffLen], record, n);
            fits = FrameFits(Buff, buffLen + n, stuffed + recordStuffed, sizeof(TxPacket));
        }
        // A frame that is resent when its answer is lost is applied again by the board.
        // Data records at its head are then placed with the base the frame left behind,
        // so a frame that starts with data must leave the base as it found it.
        const bool repeatable = !(leadingData && after != start);
        if (!fits || !repeatable) {
            HexManager.UngetHexRecord();
            break;
        }
        if (records == 0)
            leadingData = static_cast<unsigned char>(record[3]) == 0x00;
        base = after;
        buffLen += n;
        stuffed += recordStuffed;
        ++records;
    }
    if (records == 0)
        return 0;
    BoardBase = base;
    return buffLen;
}

bool CBootLoader::SendCommand(char cmd, USHORT Retries, USHORT DelayInMs)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxPacketLen = 0;
    LastSentCommand = static_cast<BYTE>(cmd);
    // Whatever was armed before is replaced; a refused command leaves nothing armed.
    RetryCount = 0;

    const auto command = static_cast<BYTE>(cmd);
    if (command < READ_BOOT_INFO || command > JMP_TO_APP)
        return false;

    Buff[0] = cmd;
    std::size_t buffLen = 1;
    USHORT tries = Retries;
    USHORT delay = DelayInMs;

    switch (command) {
    case READ_BOOT_INFO:
    case ERASE_FLASH: break;
    case JMP_TO_APP:
        tries = 1;
        delay = 10;
        break;
    case PROGRAM_FLASH:
        if (ResetHexFilePtr) {
            if (!HexManager.ResetHexFilePointer())
                return false;
            BoardBase = AddressBase(); // programming starts on a freshly erased board
        }
        buffLen = AppendHexRecords(buffLen);
        if (buffLen == 0)
            return false;
        std::fflush(stdout);
        break;
    case READ_CRC: {
        UINT start = 0;
        UINT len = 0;
        USHORT crc = 0;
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
    return ArmTxPacket(AppendCrcRange(1, start, length, crc), Retries, DelayInMs);
}

std::size_t CBootLoader::AppendCrcRange(std::size_t buffLen, UINT start, UINT len, USHORT crc)
{
    for (int i = 0; i < 4; ++i)
        Buff[buffLen++] = static_cast<char>((start >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        Buff[buffLen++] = static_cast<char>((len >> (8 * i)) & 0xFF);
    Buff[buffLen++] = static_cast<char>(crc & 0xFF);
    Buff[buffLen++] = static_cast<char>(crc >> 8);
    return buffLen;
}

bool CBootLoader::ArmTxPacket(std::size_t buffLen, USHORT tries, USHORT delay)
{
    if (!EncodeTxPacket(buffLen))
        return false;

    // Armed only now that TxPacket is complete, so the worker never sends half a frame.
    RetryCount = tries;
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
        std::int32_t progress[2] = {static_cast<std::int32_t>(HexManager.HexCurrLineNo),
                                    static_cast<std::int32_t>(HexManager.HexTotalLines)};
        Invoke(On_PROGRAM_FLASH, sizeof(progress), progress);
        USHORT retries = 0;
        USHORT delay = 0;
        {
            std::lock_guard<std::mutex> lock(TxLock);
            retries = MaxRetry;
            delay = TxRetryDelay;
        }
        ResetHexFilePtr = false;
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
    switch (LastSentCommand) {
    case PROGRAM_FLASH:
        *Lower = static_cast<int>(HexManager.HexCurrLineNo);
        *Upper = static_cast<int>(HexManager.HexTotalLines);
        break;
    case READ_BOOT_INFO:
    case ERASE_FLASH:
    case READ_CRC:
    case JMP_TO_APP:
        *Lower = MaxRetry - RetryCount;
        *Upper = MaxRetry;
        break;
    default: break;
    }
}

bool CBootLoader::ReportedCrc(USHORT *crc) const
{
    // RxData holds the answer's payload followed by the frame's own two CRC bytes.
    if (static_cast<BYTE>(RxData[0]) != READ_CRC || RxDataLen < 3 + 2)
        return false;
    *crc = static_cast<USHORT>(static_cast<unsigned char>(RxData[1]) | (static_cast<unsigned char>(RxData[2]) << 8));
    return true;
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
    HexManager.VerifyFlash(&start, &len, &crc);
    return crc;
}
