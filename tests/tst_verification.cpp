// The one verdict on a READ_CRC answer that the window and ostrelin-cli present.
#include "Verification.h"

#include <QtTest>

#include <optional>

Q_DECLARE_METATYPE(VerifyOutcome)

class tst_Verification : public QObject
{
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
};

void tst_Verification::verdict_data()
{
    QTest::addColumn<uint>("start");
    QTest::addColumn<uint>("length");
    QTest::addColumn<uint>("fileCrc");
    QTest::addColumn<int>("boardCrc"); // -1: the answer carried none
    QTest::addColumn<VerifyOutcome>("outcome");
    QTest::addColumn<QString>("words");

    QTest::newRow("same CRC") << 0x9D000000u << 4096u << 0xBEEFu << 0xBEEF << VerifyOutcome::Verified
                              << "the board's CRC 0xBEEF matches the file's (start 0x9D000000, length 4096)";
    QTest::newRow("other CRC") << 0x9D000000u << 70004u << 0x1234u << 0xABCD << VerifyOutcome::Differs
                               << "the board's CRC is 0xABCD, the file's is 0x1234 (start 0x9D000000, length 70004)";
    QTest::newRow("CRCs one bit apart")
        << 0x9D001000u << 8u << 0x0001u << 0x0000 << VerifyOutcome::Differs
        << "the board's CRC is 0x0000, the file's is 0x0001 (start 0x9D001000, length 8)";
    QTest::newRow("no CRC in the answer")
        << 0x9D000000u << 4096u << 0xBEEFu << -1 << VerifyOutcome::NotReported << "the board did not report a CRC";
    // The CRC of no bytes is 0, and so is an erased board's answer over no bytes.
    QTest::newRow("empty range, both CRCs 0")
        << 0x9D000000u << 0u << 0x0000u << 0x0000 << VerifyOutcome::EmptyRange
        << "the file has no data for the application flash (start 0x9D000000, length 0)";
    QTest::newRow("empty range, no CRC")
        << 0x9D000000u << 0u << 0x0000u << -1 << VerifyOutcome::EmptyRange
        << "the file has no data for the application flash (start 0x9D000000, length 0)";
}

void tst_Verification::verdict()
{
    QFETCH(uint, start);
    QFETCH(uint, length);
    QFETCH(uint, fileCrc);
    QFETCH(int, boardCrc);
    QFETCH(VerifyOutcome, outcome);
    QFETCH(QString, words);

    const FlashRange file{start, length, USHORT(fileCrc)};
    const Verification v = Verify(file, boardCrc < 0 ? std::nullopt : std::optional<USHORT>(USHORT(boardCrc)));
    QCOMPARE(v.outcome, outcome);
    QCOMPARE(v.verified(), outcome == VerifyOutcome::Verified);
    QCOMPARE(v.file.start, start);
    QCOMPARE(v.file.length, length);
    QCOMPARE(uint(v.file.crc), fileCrc);
    QCOMPARE(QString::fromStdString(v.Words()), words);
}

QTEST_APPLESS_MAIN(tst_Verification)
#include "tst_verification.moc"
