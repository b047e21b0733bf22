/*
 * Table-driven check that ParseIpv4 accepts only strict dotted decimal, meaning four octets of 0
 * to 255 with no leading zeros, signs, hex, spaces or shortened forms. Each text it accepts must
 * come back unchanged from FormatIpv4.
 */
#include "Ipv4Address.h"

#include <QtTest>

class tst_Address : public QObject
{
    Q_OBJECT
private slots:
    void strictDottedDecimal_data();
    void strictDottedDecimal();
};

void tst_Address::strictDottedDecimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("formatted");
    QTest::newRow("loopback") << "127.0.0.10" << true << "127.0.0.10";
    QTest::newRow("all zero") << "0.0.0.0" << true << "0.0.0.0";
    QTest::newRow("broadcast") << "255.255.255.255" << true << "255.255.255.255";
    QTest::newRow("three-digit octets") << "127.168.100.200" << true << "127.168.100.200";
    // A leading zero reads as octal in other parsers, so 010 would mean 8 there.
    QTest::newRow("leading zero: octal elsewhere") << "127.0.0.010" << false << "";
    QTest::newRow("padded octets") << "127.000.000.010" << false << "";
    QTest::newRow("hex octet") << "0x7f.0.0.1" << false << "";
    QTest::newRow("shortened") << "127.1" << false << "";
    QTest::newRow("three octets") << "127.0.0" << false << "";
    QTest::newRow("five octets") << "127.0.0.1.5" << false << "";
    QTest::newRow("octet above 255") << "1.2.3.256" << false << "";
    QTest::newRow("four-digit octet") << "1.2.3.1000" << false << "";
    QTest::newRow("surrounding spaces") << " 127.0.0.2 " << false << "";
    QTest::newRow("trailing dot") << "127.0.0.2." << false << "";
    QTest::newRow("empty octet") << "127..0.2" << false << "";
    QTest::newRow("sign") << "127.0.0.+2" << false << "";
    QTest::newRow("hostname") << "board.local" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("single number") << "2130706433" << false << "";
}

void tst_Address::strictDottedDecimal()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, formatted);
    // ParseIpv4 returns an optional, and the formatted text is compared only when it holds a
    // value.
    const auto address = ParseIpv4(text.toStdString());
    QCOMPARE(address.has_value(), valid);
    if (valid)
        QCOMPARE(QString::fromStdString(FormatIpv4(*address)), formatted);
}

// The tests need no Qt event loop, so no application object is created.
QTEST_APPLESS_MAIN(tst_Address)
#include "tst_address.moc"
