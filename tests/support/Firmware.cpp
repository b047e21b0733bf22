#include "Firmware.h"

#include "CrcKeeping.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {

bool WriteFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        *error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

} // namespace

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
    if (!WriteFile(bin, bytes, error))
        return false;

    QString tool;
    QStringList args;
    const QString at = "0x" + QString::number(address, 16);
    if (producer == HexProducer::Objcopy) {
        tool = "objcopy";
        args = QStringList{"-I", "binary", "-O", "ihex", "--change-addresses", at, bin, hex};
    } else {
        tool = "srec_cat";
        args = QStringList{bin, "-binary", "-offset", at, "-o", hex, "-intel", "-obs=" + QString::number(recordBytes)};
    }
    if (!RunTool(tool, args, error))
        return false;
    *hexPath = hex;
    return true;
}

bool RunTool(const QString &tool, const QStringList &arguments, QString *error)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        *error = tool + " is not installed";
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + " " + arguments.join(' ') + " failed: " + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

bool MakeMipsElf(const QString &dir, const QString &name, const QByteArray &text, const QByteArray &data, int bssBytes,
                 ElfVariant variant, QString *elfPath, QString *error)
{
    const QDir at(dir);
    const QString textBin = at.filePath(name + ".text.bin");
    const QString dataBin = at.filePath(name + ".data.bin");
    const QString source = at.filePath(name + ".s");
    const QString script = at.filePath(name + ".ld");
    const QString object = at.filePath(name + ".o");
    const QString elf = at.filePath(name);
    const QByteArray assembly = ".section .text\n.incbin \"" + textBin.toUtf8() + "\"\n"
                                + ".section .data\n.incbin \"" + dataBin.toUtf8() + "\"\n"
                                + ".section .bss\n.space " + QByteArray::number(bssBytes) + "\n";
    const QByteArray linkerScript = "MEMORY\n"
                                    "{\n"
                                    "    flash (rx) : ORIGIN = 0x9D000000, LENGTH = 0x500000\n"
                                    "    ram (rwx) : ORIGIN = 0xA0000000, LENGTH = 0x80000\n"
                                    "}\n"
                                    "SECTIONS\n"
                                    "{\n"
                                    "    .text : { *(.text*) } > flash\n"
                                    "    .data : { *(.data*) } > ram AT > flash\n"
                                    "    .bss : { *(.bss*) } > ram\n"
                                    "    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.gnu.attributes) *(.pdr) }\n"
                                    "}\n";
    if (!WriteFile(textBin, text, error) || !WriteFile(dataBin, data, error) || !WriteFile(source, assembly, error)
        || !WriteFile(script, linkerScript, error))
        return false;
    const bool big = variant == ElfVariant::Big32 || variant == ElfVariant::Big64;
    const bool wide = variant == ElfVariant::Little64 || variant == ElfVariant::Big64;
    QStringList asArgs{big ? "-EB" : "-EL"};
    if (wide)
        asArgs << "-mabi=64" << "-march=mips64";
    const QString emulation = wide ? (big ? "elf64btsmip" : "elf64ltsmip") : (big ? "elf32btsmip" : "elf32ltsmip");
    if (!RunTool("mipsel-linux-gnu-as", asArgs + QStringList{"-o", object, source}, error)
        || !RunTool("mipsel-linux-gnu-ld", {"-m", emulation, "-T", script, "-o", elf, object}, error))
        return false;
    *elfPath = elf;
    return true;
}

bool MakeSRecords(const QString &dir, const QString &name, const QByteArray &bytes, quint32 address, int addressBytes,
                  const QString &header, QString *path, QString *error)
{
    const QString bin = QDir(dir).filePath(name + ".bin");
    const QString out = QDir(dir).filePath(name);
    if (!WriteFile(bin, bytes, error)
        || !RunTool("srec_cat", {bin, "-binary", "-offset", "0x" + QString::number(address, 16), "-o", out,
                                 "-motorola", "-address-length=" + QString::number(addressBytes), "-header", header},
                    error))
        return false;
    *path = out;
    return true;
}
