#include "Firmware.h"

#include "CrcKeeping.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

QByteArray FirmwareBytes(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = static_cast<char>(rng.bounded(256));
    return bytes;
}

QByteArray ChangedKeepingCrc(QByteArray bytes, int at)
{
    // The simulator's own change (--corrupt-keeping-crc), on the file's bytes.
    ChangeKeepingCrc(reinterpret_cast<std::uint8_t *>(bytes.data()), std::size_t(bytes.size()), std::size_t(at));
    return bytes;
}

bool MakeFirmware(const QString &dir, const QString &name, const QByteArray &bytes, quint32 address,
                  HexProducer producer, QString *hexPath, QString *error, int recordBytes)
{
    const QString bin = QDir(dir).filePath(name + ".bin");
    const QString hex = QDir(dir).filePath(name);
    QFile file(bin);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        *error = bin + ": " + file.errorString();
        return false;
    }
    file.close();

    QString program;
    QStringList args;
    const QString at = "0x" + QString::number(address, 16);
    if (producer == HexProducer::Objcopy) {
        program = QStandardPaths::findExecutable("objcopy");
        args = QStringList{"-I", "binary", "-O", "ihex", "--change-addresses", at, bin, hex};
    } else {
        program = QStandardPaths::findExecutable("srec_cat");
        args = QStringList{bin, "-binary", "-offset", at, "-o", hex, "-intel", "-obs=" + QString::number(recordBytes)};
    }
    if (program.isEmpty()) {
        *error = producer == HexProducer::Objcopy ? "objcopy (binutils) is not installed"
                                                  : "srec_cat (srecord) is not installed";
        return false;
    }
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    *hexPath = hex;
    return true;
}
