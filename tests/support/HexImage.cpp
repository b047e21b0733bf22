#include "HexImage.h"

#include "FlashLayout.h"

#include <QFile>
#include <QList>

bool ReadHexImage(const QString &path, HexImage &image, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QString("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    return ParseHexImage(file.readAll(), image, error);
}

bool ParseHexImage(const QByteArray &text, HexImage &image, QString *error)
{
    image = HexImage{};
    auto fail = [&](int lineNo, const QString &why) {
        if (error)
            *error = QString("line %1: %2").arg(lineNo).arg(why);
        image = HexImage{};
        return false;
    };

    std::uint32_t extSeg = 0;
    std::uint32_t extLin = 0;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        if (line[0] != ':' || line.size() % 2 == 0)
            return fail(i + 1, "not a record");
        const QByteArray raw = QByteArray::fromHex(line.mid(1));
        if (raw.size() * 2 != line.size() - 1)
            return fail(i + 1, "not hexadecimal");
        std::vector<unsigned char> rec(raw.begin(), raw.end());
        if (rec.size() < 5 || rec.size() != 5u + rec[0])
            return fail(i + 1, "byte count does not match the line");
        unsigned sum = 0;
        for (unsigned char b : rec)
            sum += b;
        if ((sum & 0xFF) != 0)
            return fail(i + 1, "wrong checksum");

        const std::uint32_t len = rec[0];
        const std::uint32_t offset = (std::uint32_t(rec[1]) << 8) | rec[2];
        const unsigned char type = rec[3];
        const unsigned char *data = rec.data() + 4;
        if ((type == 0x02 || type == 0x04) && len < 2)
            return fail(i + 1, "address record without an address");
        if (type == 0x02) {
            extSeg = ((std::uint32_t(data[0]) << 8) | data[1]) * 16;
            extLin = 0;
        } else if (type == 0x04) {
            extLin = ((std::uint32_t(data[0]) << 8) | data[1]) << 16;
            extSeg = 0;
        } else if (type == 0x00) {
            const ImagePart part = ImagePartOf(ProgramAddress(offset + extLin + extSeg), len);
            for (std::uint32_t k = 0; k < part.count; ++k)
                image.bytes[FLASH_IMAGE_BASE + part.offset + k] = data[part.skip + k];
        } else {
            extSeg = 0;
            extLin = 0;
        }
        image.records.push_back(std::move(rec));
    }
    return true;
}
