/*
 * Renders a run's records as JUnit XML and keeps the --junit file current. Open stores the run's
 * details, starts the clock and writes a suite with no testcase. Each Add then inserts its record
 * at its place by order and rewrites the whole file through ReplaceFile. The suite's time is the
 * clock's elapsed time at each rewrite. Open must come first, since the path, the run and the
 * clock are all set there.
 */
#include "JUnitReport.h"

#include "AtomicFile.h"

#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

bool XmlChar(uint c)
{
    // These are XML 1.0's allowed characters. The surrogate range D800–DFFF and FFFE–FFFF fall
    // outside every range, so a lone surrogate is refused.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// The text with every character XML cannot carry replaced; escaping is the writer's.
QString XmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // toUcs4 joins a surrogate pair into one code point, which passes. A lone surrogate stays a
    // value of its own and becomes U+FFFD.
    for (uint c : text.toUcs4())
        out += XmlChar(c) ? QString::fromUcs4(&c, 1) : QString(QChar(0xFFFD));
    return out;
}

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 3);
}

} // namespace

QByteArray JUnitXml(const QList<BoardRecord> &records, const JUnitRun &run, double seconds)
{
    // The counts are taken once before writing, so <testsuites> and <testsuite> carry the same
    // figures.
    int failures = 0;
    int skipped = 0;
    for (const BoardRecord &r : records) {
        failures += r.Failed() ? 1 : 0;
        skipped += r.Skipped() ? 1 : 0;
    }
    // errors is always "0": an interrupted board counts under failures, as Failed() says.
    const auto counts = [&](QXmlStreamWriter &w) {
        w.writeAttribute("name", "ostrelin-cli");
        w.writeAttribute("tests", QString::number(records.size()));
        w.writeAttribute("failures", QString::number(failures));
        w.writeAttribute("errors", "0");
        w.writeAttribute("skipped", QString::number(skipped));
        w.writeAttribute("time", Seconds(seconds));
    };
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement("testsuites");
    counts(w);
    w.writeStartElement("testsuite");
    counts(w);
    // The timestamp is written without a zone or fraction, e.g. "2024-05-01T12:34:56", in UTC.
    w.writeAttribute("timestamp", run.started.toUTC().toString("yyyy-MM-dd'T'HH:mm:ss"));
    w.writeAttribute("hostname", XmlText(run.host));
    w.writeStartElement("properties");
    w.writeStartElement("property");
    w.writeAttribute("name", "firmware");
    w.writeAttribute("value", XmlText(run.firmware));
    w.writeEndElement();
    w.writeEndElement();
    for (const BoardRecord &r : records) {
        w.writeStartElement("testcase");
        w.writeAttribute("classname", run.classname);
        w.writeAttribute("name", XmlText(r.board));
        w.writeAttribute("time", Seconds(r.seconds));
        // Uses the reason, or the result when there is none: a failed board without a reason reads
        // "failed".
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
        // trimmed() drops the line's closing line break, so the element holds the JSON object
        // alone.
        w.writeTextElement("system-out", XmlText(QString::fromUtf8(RecordLine(r).trimmed())));
        w.writeEndElement();
    }
    // Closes <testsuite> and then <testsuites>.
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

bool JUnitReport::Open(const QString &path, const QString &classname, const QString &firmware, QString &error,
                       const QByteArray &name)
{
    clock_.start();
    run_ = JUnitRun{classname, firmware, QDateTime::currentDateTimeUtc(), QSysInfo::machineHostName()};
    records_.clear();
    orders_.clear();
    path_ = path;
    name_ = name;
    // Clearing the path leaves IsOpen() false, so a failed Open makes RecordFiles skip this file.
    if (!Rewrite(error)) {
        path_.clear();
        name_.clear();
        error = "--junit " + error;
        return false;
    }
    return true;
}

bool JUnitReport::Add(const BoardRecord &record, qint64 order, QString &error)
{
    // upper_bound places the record after every equal order. With orders [1,3,3,5] and order 3, at
    // = 3, so equal orders keep the order they were added in.
    const int at = int(std::upper_bound(orders_.begin(), orders_.end(), order) - orders_.begin());
    orders_.insert(at, order);
    records_.insert(at, record);
    return Rewrite(error);
}

bool JUnitReport::Rewrite(QString &error) const
{
    // The suite lasts from the run's start to now: its boards may have run side by side.
    return ReplaceFile(path_, JUnitXml(records_, run_, clock_.elapsed() / 1000.0), error, name_);
}
