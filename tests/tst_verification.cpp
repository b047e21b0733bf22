// The one verdict on a READ_CRC answer that the window and ostrelin-cli present.
#include "Verification.h"

#include "Crc.h"
#include "FlashLayout.h"

#include <QtTest>

#include <vector>

#include <optional>

Q_DECLARE_METATYPE(VerifyOutcome)

class tst_Verification : public QObject
{
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void slices_data();
    void slices();
    void sliceVerdict_data();
    void sliceVerdict();
};

void tst_Verification::verdict_data()
{
    QTest::addColumn<uint>("start");
    QTest::addColumn<uint>("length");
    QTest::addColumn<uint>("fileCrc");
    QTest::addColumn<int>("boardCrc"); // -1: the answer carried none
    QTest::addColumn<VerifyOutcome>("outcome");
    QTest::addColumn<QString>("words");

    // The words give the start and the CRCs in hex and the length in decimal, as 0x9D000000 and
    // 4096 here.
    QTest::newRow("same CRC") << 0x9D000000u << 4096u << 0xBEEFu << 0xBEEF << VerifyOutcome::Verified
                              << "the board's CRC 0xBEEF matches the file's (start 0x9D000000, length 4096)";
    QTest::newRow("other CRC") << 0x9D000000u << 70004u << 0x1234u << 0xABCD << VerifyOutcome::Differs
                               << "the board's CRC is 0xABCD, the file's is 0x1234 (start 0x9D000000, length 70004)";
    // 0x0001 against 0x0000 checks that any difference at all, even a single bit, gives Differs.
    QTest::newRow("CRCs one bit apart")
        << 0x9D001000u << 8u << 0x0001u << 0x0000 << VerifyOutcome::Differs
        << "the board's CRC is 0x0000, the file's is 0x0001 (start 0x9D001000, length 8)";
    // A missing CRC is NotReported even though the file's CRC is known, and the words then quote
    // neither CRC.
    QTest::newRow("no CRC in the answer")
        << 0x9D000000u << 4096u << 0xBEEFu << -1 << VerifyOutcome::NotReported << "the board did not report a CRC";
    // The CRC of no bytes is 0, and so is an erased board's answer over no bytes.
    QTest::newRow("empty range, both CRCs 0")
        << 0x9D000000u << 0u << 0x0000u << 0x0000 << VerifyOutcome::EmptyRange
        << "the file has no data for the application flash (start 0x9D000000, length 0)";
    // An empty range gives EmptyRange whether or not the board reported a CRC, so no answer can
    // turn it into Verified or NotReported.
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
    // boardCrc is held in an int so that -1 can mean no CRC; any other value is narrowed to
    // USHORT.
    const Verification v = Verify(file, boardCrc < 0 ? std::nullopt : std::optional<USHORT>(USHORT(boardCrc)));
    QCOMPARE(v.outcome, outcome);
    // verified() must be true for Verified alone, so EmptyRange with matching zero CRCs does not
    // count as verified.
    QCOMPARE(v.verified(), outcome == VerifyOutcome::Verified);
    QCOMPARE(v.file.start, start);
    QCOMPARE(v.file.length, length);
    QCOMPARE(uint(v.file.crc), fileCrc);
    QCOMPARE(QString::fromStdString(v.Words()), words);
}

// The slices READ_CRC is asked for: as many as asked where none is smaller than the
// minimum, starting on whole words, covering the range end to end, each with the CRC of
// the image's bytes under it. One slice is the whole range, which is asked anyway.
void tst_Verification::slices_data()
{
    QTest::addColumn<uint>("start");
    QTest::addColumn<uint>("length");
    QTest::addColumn<uint>("count");
    QTest::addColumn<int>("expected"); // slices; 0: the whole range only

    QTest::newRow("4 of 4 KiB") << FLASH_IMAGE_BASE << 4096u << 4u << 4;
    // A count of 1 gives an empty list rather than a single slice equal to the range.
    QTest::newRow("1: the whole range only") << FLASH_IMAGE_BASE << 4096u << 1u << 0;
    QTest::newRow("just 4 of the minimum") << FLASH_IMAGE_BASE << 4 * MIN_CRC_SLICE_BYTES << 4u << 4;
    // One byte short of 4 minimums cannot hold 4 slices of at least the minimum, so 3 are made
    // instead of failing.
    QTest::newRow("one byte short of 4") << FLASH_IMAGE_BASE << 4 * MIN_CRC_SLICE_BYTES - 1 << 4u << 3;
    // Below 2 minimums not even 2 slices fit, so the list is empty and only the whole range is
    // asked.
    QTest::newRow("smaller than 2") << FLASH_IMAGE_BASE << 2 * MIN_CRC_SLICE_BYTES - 1 << 4u << 0;
    // 70002 is 2 past a multiple of 4; with every start word-aligned and the last slice ending at
    // the range's end, some slice has a length that is not a multiple of 4.
    QTest::newRow("an odd length, past 64 KiB") << FLASH_IMAGE_BASE + 0x1000 << 70002u << 4u << 4;
    QTest::newRow("the most") << FLASH_IMAGE_BASE << 512u * 1024 << MAX_CRC_SLICES << int(MAX_CRC_SLICES);
    QTest::newRow("the whole image") << FLASH_IMAGE_BASE << FLASH_IMAGE_SIZE << 7u << 7;
    // Starting 0x1000 in with the whole image's length, the range ends 0x1000 past the image and
    // yields no slices.
    QTest::newRow("past the image") << FLASH_IMAGE_BASE + 0x1000 << FLASH_IMAGE_SIZE << 4u << 0;
}

void tst_Verification::slices()
{
    QFETCH(uint, start);
    QFETCH(uint, length);
    QFETCH(uint, count);
    QFETCH(int, expected);

    // i * 7 alone repeats every 256 bytes; adding i >> 9 shifts it every 512, so slices at
    // different places cover different bytes.
    std::vector<unsigned char> image(FLASH_IMAGE_SIZE);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
    // The range's own CRC is passed as 0 and is not checked; each slice's CRC must equal
    // CalculateCrc over the image bytes at its offset from FLASH_IMAGE_BASE.
    const std::vector<FlashRange> slices = CrcSlices({start, length, 0}, count, image.data());
    QCOMPARE(int(slices.size()), expected);
    // at walks the range, so each slice must start exactly where the previous one ended, leaving
    // no gaps or overlaps.
    UINT at = start;
    for (const FlashRange &s : slices) {
        QCOMPARE(s.start, at);
        QCOMPARE(s.start % 4, 0u);
        QVERIFY2(s.length >= MIN_CRC_SLICE_BYTES, qPrintable(QString::number(s.length)));
        QCOMPARE(s.crc, CalculateCrc(reinterpret_cast<const char *>(image.data() + (s.start - FLASH_IMAGE_BASE)),
                                     s.length));
        at += s.length;
    }
    // An empty list covers nothing, so the end is checked only when slices were made.
    if (expected > 0)
        QCOMPARE(at, start + length);
}

// A range that verified so far, after one of its slices was answered: still verified
// while the slice matches, else about that slice, which the words name.
void tst_Verification::sliceVerdict_data()
{
    // answered false means READ_CRC got no reply at all, unlike a reply that carried no CRC
    // (boardCrc -1).
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("boardCrc"); // -1: the answer carried none
    QTest::addColumn<VerifyOutcome>("outcome");
    QTest::addColumn<uint>("checked");
    QTest::addColumn<QString>("words");

    QTest::newRow("the slice matches")
        << true << 0x2222 << VerifyOutcome::Verified << 2u
        << "the board's CRC 0xBEEF matches the file's (start 0x9D000000, length 4096, and in 4 slices)";
    QTest::newRow("the slice differs") << true << 0x3333 << VerifyOutcome::Differs << 2u
                                       << "the board's CRC of slice 2 of 4 (start 0x9D000400, length 1024) is 0x3333, "
                                          "the file's is 0x2222 (the whole range's CRC 0xBEEF matched)";
    // A differing slice counts as checked (2), but a slice with no CRC or no answer does not, so
    // the count stays at 1.
    QTest::newRow("no CRC for the slice")
        << true << -1 << VerifyOutcome::NotReported << 1u
        << "the board did not report a CRC for slice 2 of 4 (start 0x9D000400, length 1024)";
    QTest::newRow("the slice unanswered") << false << -1 << VerifyOutcome::Unanswered << 1u
                                          << "no answer to READ_CRC for slice 2 of 4 (start 0x9D000400, length 1024)";
}

void tst_Verification::sliceVerdict()
{
    QFETCH(bool, answered);
    QFETCH(int, boardCrc);
    QFETCH(VerifyOutcome, outcome);
    QFETCH(uint, checked);
    QFETCH(QString, words);

    // The whole range must verify first, with 4 slices to follow; its 0xBEEF is the CRC the words
    // quote.
    Verification sofar = Verify({FLASH_IMAGE_BASE, 4096, 0xBEEF}, USHORT(0xBEEF), 4);
    QVERIFY(sofar.verified());
    // Slice 1 matches, so slicesChecked becomes 1 and the verdict stays Verified.
    sofar = VerifySlice(sofar, 1, {FLASH_IMAGE_BASE, 1024, 0x1111}, true, USHORT(0x1111));
    QCOMPARE(sofar.slicesChecked, 1u);
    const Verification v =
        VerifySlice(sofar, 2, {FLASH_IMAGE_BASE + 1024, 1024, 0x2222}, answered,
                    boardCrc < 0 ? std::nullopt : std::optional<USHORT>(USHORT(boardCrc)));
    QCOMPARE(v.outcome, outcome);
    QCOMPARE(v.slicesChecked, checked);
    // Only a failing verdict carries a slice.
    QCOMPARE(v.slice.has_value(), outcome != VerifyOutcome::Verified);
    QCOMPARE(QString::fromStdString(v.Words()), words);
    // Once it failed, no later slice makes it pass again.
    const Verification later = VerifySlice(v, 3, {FLASH_IMAGE_BASE + 2048, 1024, 0x4444}, true, USHORT(0x4444));
    QCOMPARE(later.outcome, outcome);
}

QTEST_APPLESS_MAIN(tst_Verification)
#include "tst_verification.moc"
