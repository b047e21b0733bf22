// The station's poll of its idle slots against a simulated board: it reads a board's
// READ_BOOT_INFO answer as an upgrade's engine and the scan read it (tst_engine and
// tst_scan run the same table of datagrams).
#include "AnswerDatagrams.h"
#include "SimProcess.h"
#include "SlotPoller.h"
#include "TestNet.h"

#include <QtTest>

class tst_Poller : public QObject
{
    Q_OBJECT

private slots:
    void answerDatagrams_data();
    void answerDatagrams();
};

void tst_Poller::answerDatagrams_data()
{
    AddBootInfoAnswerRows();
}

// What an upgrade takes is heard (the slot's board is there); what it refuses is never
// heard, however often the slot is asked, as a board that never answers would be.
void tst_Poller::answerDatagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, taken);
    const QString ip = TestAddress(1, 8);
    SimProcess sim({"--ip", ip, "--boot-info-answer", QString::fromLatin1(datagram.toHex())});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    int answered = 0;
    int asked = 0;
    SlotPoller::Handlers handlers;
    handlers.heard = [&](int slot) {
        QCOMPARE(slot, 0);
        ++answered;
    };
    handlers.due = [&](int slot) {
        QCOMPARE(slot, 0);
        ++asked;
    };
    SlotPoller poller({BoardAddress{ip}}, 100, 100, handlers);
    std::string error;
    QVERIFY2(poller.Start(error), error.c_str());
    if (taken) {
        QTRY_VERIFY_WITH_TIMEOUT(answered > 0, 20000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(asked >= 4, 20000);
        QCOMPARE(answered, 0);
    }
    poller.Stop();
    QVERIFY(sim.count("sent", "READ_BOOT_INFO") > 0);
}

QTEST_GUILESS_MAIN(tst_Poller)
#include "tst_poller.moc"
