#include "BootLoader.h"

#include "AnswerFrame.h"
#include "FrameCodec.h"

bool Escape = false;

bool CBootLoader::EncodeTxPacket(std::size_t buffLen)
{
    return EncodeFrame(Buff, buffLen, sizeof(Buff), TxPacket, sizeof(TxPacket), TxPacketLen);
}

void CBootLoader::BuildRxFrame(const unsigned char *buff, USHORT buffLen)
{
    // A frame that is waiting to be handled is kept: nothing more is read into it.
    if (!RxFrameValid)
        RxFrameValid = FeedFrameBytes(buff, buffLen, RxData, RxDataLen, Escape);
}
