#include "FirmwareIdentity.h"

#include <QCryptographicHash>

#include <algorithm>

QString Sha256Hex(const char *data, std::size_t size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData takes an int length: a snapshot of up to 64 MiB fits, but feed it in pieces anyway.
    constexpr std::size_t PIECE = std::size_t(1) << 30;
    for (std::size_t at = 0; at < size; at += PIECE)
        hash.addData(data + at, int(std::min(PIECE, size - at)));
    return QString::fromLatin1(hash.result().toHex());
}
