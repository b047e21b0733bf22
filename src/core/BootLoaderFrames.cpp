#include "BootLoader.h"

#include "Crc.h"
#include "FrameCodec.h"

bool Escape = false;

bool CBootLoader::EncodeTxPacket(std::size_t buffLen)
{
    return EncodeFrame(Buff, buffLen, sizeof(Buff), TxPacket, sizeof(TxPacket), TxPacketLen);
}

void CBootLoader::BuildRxFrame(const unsigned char *buff, USHORT buffLen)
{
    const auto append = [this](unsigned char b) {
        RxData[RxDataLen] = static_cast<char>(b);
        RxDataLen += 1;
    };

    for (USHORT i = 0; i < buffLen && !RxFrameValid; ++i) {
        const unsigned char b = buff[i];
        // Drop an overlong partial frame; every append then stays inside RxData.
        if (RxDataLen > RX_BUFFER_SIZE - 3)
            RxDataLen = 0;

        switch (b) {
        case SOH:
            if (Escape) {
                append(b);
                Escape = false;
            } else {
                RxDataLen = 0;
            }
            break;
        case EOT:
            if (Escape) {
                append(b);
                Escape = false;
            } else if (RxDataLen > 1) {
                const USHORT received = static_cast<USHORT>(static_cast<unsigned char>(RxData[RxDataLen - 2])
                                                            | (static_cast<unsigned char>(RxData[RxDataLen - 1]) << 8));
                if (received == CalculateCrc(RxData, RxDataLen - 2) && RxDataLen > 2)
                    RxFrameValid = true;
            }
            break;
        case DLE:
            if (Escape) {
                append(DLE);
                Escape = false;
            } else {
                Escape = true;
            }
            break;
        default:
            append(b);
            Escape = false;
            break;
        }
    }
}
