#include "EventSchema.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QSet>

#include <memory>

#if !defined(OSTRELIN_PYTHON3) || !defined(OSTRELIN_EVENTS_SCHEMA) || !defined(OSTRELIN_EVENTS_VALIDATOR)
#error "OSTRELIN_PYTHON3, OSTRELIN_EVENTS_SCHEMA and OSTRELIN_EVENTS_VALIDATOR must name the validator's parts"
#endif

namespace {

// A batch of lines is answered in milliseconds; this only bounds a validator that hangs.
constexpr int ANSWER_LIMIT_MS = 60000;

class Validator
{
public:
    ~Validator()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool Check(const QStringList &lines, QString &error)
    {
        QStringList unknown;
        QSet<QString> asked;
        for (const QString &line : lines) {
            if (!verdicts_.contains(line) && !asked.contains(line)) {
                unknown << line;
                asked.insert(line);
            }
        }
        if (!unknown.isEmpty() && !Ask(unknown, error))
            return false;
        for (const QString &line : lines) {
            const QString verdict = verdicts_.value(line);
            if (verdict != "ok") {
                error = QString("not an event of docs/events.schema.json: %1\n  %2").arg(line, verdict);
                return false;
            }
        }
        return true;
    }

private:
    bool Start(QString &error)
    {
        if (process_.state() == QProcess::Running)
            return true;
        if (started_) {
            error = "the event validator has ended: " + Failure();
            return false;
        }
        started_ = true;
        process_.start(OSTRELIN_PYTHON3, {OSTRELIN_EVENTS_VALIDATOR, OSTRELIN_EVENTS_SCHEMA});
        if (!process_.waitForStarted(10000)) {
            error = QString("cannot start the event validator %1 (%2): %3; install python3-jsonschema")
                        .arg(OSTRELIN_PYTHON3, OSTRELIN_EVENTS_VALIDATOR, process_.errorString());
            return false;
        }
        return true;
    }

    // One verdict line per line sent, in order.
    bool Ask(const QStringList &lines, QString &error)
    {
        if (!Start(error))
            return false;
        QByteArray batch;
        for (const QString &line : lines)
            batch += line.toUtf8() + '\n';
        process_.write(batch);
        QDeadlineTimer deadline(ANSWER_LIMIT_MS);
        int answered = 0;
        while (answered < lines.size()) {
            if (process_.canReadLine()) {
                verdicts_.insert(lines[answered++], QString::fromUtf8(process_.readLine()).trimmed());
                continue;
            }
            if (process_.state() != QProcess::Running || deadline.hasExpired()) {
                error = "the event validator did not answer: " + Failure();
                return false;
            }
            process_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return true;
    }

    // What it said on standard error, kept for the later calls.
    QString Failure()
    {
        const QString text = QString::fromUtf8(process_.readAllStandardError()).trimmed();
        if (!text.isEmpty())
            said_ = text;
        return said_.isEmpty() ? QString("no message (exit status %1)").arg(process_.exitCode()) : said_;
    }

    QProcess process_;
    bool started_ = false;
    QString said_;
    QHash<QString, QString> verdicts_; // line -> "ok" or "invalid: ..."
};

std::unique_ptr<Validator> validator;

void StopValidator()
{
    validator.reset();
}

} // namespace

bool ValidateEvents(const QStringList &lines, QString &error)
{
    if (!validator) {
        validator = std::make_unique<Validator>();
        // Before the application object goes, so that the process ends while Qt is still up.
        qAddPostRoutine(StopValidator);
    }
    return validator->Check(lines, error);
}
