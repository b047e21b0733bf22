/*
 * Builds one table of READ_BOOT_INFO answer datagrams and hands it to QtTest as data rows. Frame
 * encodes an answer through EncodeFrame with the given version and CRC choice, and Filler pads
 * with bytes that are no control byte. The table places frames around RX_DATAGRAM_BYTES, so that
 * one frame ends exactly at the read limit and another ends one byte past it.
 * AddBootInfoAnswerRows declares the four columns and adds one row per entry, so it belongs in a
 * test's data function.
 */
#include "AnswerDatagrams.h"

#include "BootLoaderTypes.h"
#include "FrameCodec.h"

#include <QtTest>

namespace {

QByteArray Bytes(const std::vector<unsigned char> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

// A READ_BOOT_INFO answer's frame; bytes 1 and 2 of its payload are not interpreted.
QByteArray Frame(int major, int minor, FrameCrc crc = FrameCrc::Correct)
{
    // The payload is the command byte, two uninterpreted bytes, then major and minor; a refusal
    // row drops the minor to leave four bytes.
    return Bytes(EncodeFrame(
        {READ_BOOT_INFO, 0xAA, 0x55, static_cast<unsigned char>(major), static_cast<unsigned char>(minor)}, crc));
}

// Bytes that are no control byte: they only take room.
QByteArray Filler(int n)
{
    return QByteArray(n, '\x55');
}

} // namespace

QList<AnswerDatagram> BootInfoAnswerDatagrams()
{
    const QByteArray two("\x55\xAA", 2);
    // Of a datagram only its first RX_DATAGRAM_BYTES bytes are read.
    const int read = int(RX_DATAGRAM_BYTES);
    // With a frame of f bytes, read - f filler bytes end it on the last byte read; one more pushes
    // its EOT out, so that row is refused. Refused rows carry version 0.0, meaningful only when
    // taken.
    return {
        {"one frame", Frame(2, 3), true, 2, 3},
        {"two bytes before the frame", two + Frame(2, 4), true, 2, 4},
        {"two bytes after the frame", Frame(2, 5) + two, true, 2, 5},
        {"two frames: the first is read", Frame(2, 6) + Frame(9, 9), true, 2, 6},
        {"a frame with a wrong CRC, then a frame", Frame(9, 9, FrameCrc::Wrong) + Frame(2, 7), true, 2, 7},
        {"a frame that ends with the bytes read", Filler(read - Frame(2, 8).size()) + Frame(2, 8), true, 2, 8},
        {"a frame, then more than is read", Frame(2, 9) + Filler(300), true, 2, 9},
        {"a frame that ends past the bytes read", Filler(read - Frame(3, 1).size() + 1) + Frame(3, 1), false, 0, 0},
        {"a wrong CRC", Frame(3, 2, FrameCrc::Wrong), false, 0, 0},
        {"a frame without its EOT", Frame(3, 3).chopped(1), false, 0, 0},
        {"an unescaped DLE before the frame", QByteArray("\x10", 1) + Frame(3, 4), false, 0, 0},
        {"four payload bytes, no minor version", Bytes(EncodeFrame({READ_BOOT_INFO, 0, 0, 3})), false, 0, 0},
        {"another command's answer", Bytes(EncodeFrame({ERASE_FLASH, 0, 0, 3, 5})), false, 0, 0},
    };
}

void AddBootInfoAnswerRows()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    for (const AnswerDatagram &d : BootInfoAnswerDatagrams())
        QTest::newRow(d.name) << d.bytes << d.taken << d.major << d.minor;
}
