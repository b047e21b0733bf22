#include "JUnitReport.h"

#include "AtomicFile.h"

#include <QSysInfo>
#include <QXmlStreamWriter>

namespace {

bool XmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// The text with every character XML cannot carry replaced; escaping is the writer's.
QString XmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (uint c : text.toUcs4())
        out += XmlChar(c) ? QString::fromUcs4(&c, 1) : QString(QChar(0xFFFD));
    return out;
}

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 3);
}

} // namespace

QByteArray JUnitXml(const QList<BoardRecord> &records, const QDateTime &started, const QString &host)
{
    int failures = 0;
    int skipped = 0;
    double seconds = 0;
    for (const BoardRecord &r : records) {
        failures += r.Failed() ? 1 : 0;
        skipped += r.Skipped() ? 1 : 0;
        seconds += r.seconds;
    }
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement("testsuite");
    w.writeAttribute("name", "ostrelin-cli");
    w.writeAttribute("tests", QString::number(records.size()));
    w.writeAttribute("failures", QString::number(failures));
    w.writeAttribute("errors", "0");
    w.writeAttribute("skipped", QString::number(skipped));
    w.writeAttribute("time", Seconds(seconds));
    w.writeAttribute("timestamp", started.toUTC().toString("yyyy-MM-dd'T'HH:mm:ss"));
    w.writeAttribute("hostname", XmlText(host));
    for (const BoardRecord &r : records) {
        w.writeStartElement("testcase");
        w.writeAttribute("classname", XmlText(FirmwareName(r.firmware.file)));
        w.writeAttribute("name", XmlText(r.board));
        w.writeAttribute("time", Seconds(r.seconds));
        const QString why = XmlText(r.reason.isEmpty() ? r.result : r.reason);
        if (r.Failed()) {
            w.writeStartElement("failure");
            w.writeAttribute("type", XmlText(r.result));
            w.writeAttribute("message", why);
            w.writeCharacters(why);
            w.writeEndElement();
        } else if (r.Skipped()) {
            w.writeStartElement("skipped");
            w.writeAttribute("message", why);
            w.writeEndElement();
        }
        w.writeTextElement("system-out", XmlText(QString::fromUtf8(RecordLine(r).trimmed())));
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

bool JUnitReport::Open(const QString &path, QString &error, const QByteArray &name)
{
    started_ = QDateTime::currentDateTimeUtc();
    host_ = QSysInfo::machineHostName();
    records_.clear();
    if (!ReplaceFile(path, JUnitXml(records_, started_, host_), error, name)) {
        error = "--junit " + error;
        return false;
    }
    path_ = path;
    name_ = name;
    return true;
}

bool JUnitReport::Add(const BoardRecord &record, QString &error)
{
    records_ << record;
    return ReplaceFile(path_, JUnitXml(records_, started_, host_), error, name_);
}
