// The live lines at the bottom of standard error (a run's progress line, a fleet's line
// per board): what a terminal shows after any mix of redraws, standard-output text and
// permanent lines. The bytes go through a small terminal model, so a redraw that leaves
// a stale row behind, eats a permanent line or wraps is seen as the screen shows it.
#include "Console.h"

#include <QtTest>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The escape sequences Console writes, on an unbounded screen: \r, \n, ESC[K (clear to
// the end of the line), ESC[nA (n rows up), ESC[J (clear to the end of the screen).
// Text from standard output lands where the cursor is, as on a shared terminal.
class Terminal
{
public:
    void Feed(const std::string &bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                ++row_;
                column_ = 0;
            } else if (c == '\033') {
                QVERIFY2(i + 1 < bytes.size() && bytes[i + 1] == '[', "an escape that is not CSI");
                std::size_t j = i + 2;
                int n = 0;
                bool digits = false;
                while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])))
                    n = n * 10 + (bytes[j++] - '0'), digits = true;
                QVERIFY2(j < bytes.size(), "a cut escape sequence");
                switch (bytes[j]) {
                case 'K': Row().resize(std::min(Row().size(), column_)); break;
                case 'J':
                    Row().resize(std::min(Row().size(), column_));
                    rows_.resize(std::min(rows_.size(), row_ + 1));
                    break;
                case 'A':
                    QVERIFY2(std::size_t(digits ? n : 1) <= row_, "cursor moved above the first row");
                    row_ -= std::size_t(digits ? n : 1);
                    break;
                default: QFAIL(qPrintable(QString("unexpected escape %1").arg(bytes[j])));
                }
                i = j;
            } else {
                std::string &row = Row();
                if (row.size() < column_)
                    row.resize(column_, ' ');
                if (column_ < row.size())
                    row[column_] = c;
                else
                    row.push_back(c);
                ++column_;
            }
        }
    }

    // The rows with text, and whether the cursor rests on an empty row below them.
    QStringList Rows() const
    {
        QStringList out;
        for (const std::string &r : rows_)
            out << QString::fromStdString(r);
        while (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    std::size_t CursorRow() const { return row_; }

private:
    std::string &Row()
    {
        if (rows_.size() <= row_)
            rows_.resize(row_ + 1);
        return rows_[row_];
    }

    std::vector<std::string> rows_;
    std::size_t row_ = 0;
    std::size_t column_ = 0;
};

// One stream that both of the console's files write to, in order, as a terminal gets them.
struct SharedScreen
{
    SharedScreen() { file = std::tmpfile(); }
    ~SharedScreen() { std::fclose(file); }
    std::string Bytes()
    {
        std::fflush(file);
        std::rewind(file);
        std::string bytes;
        for (int c; (c = std::fgetc(file)) != EOF;)
            bytes.push_back(char(c));
        return bytes;
    }
    std::FILE *file = nullptr;
};

std::vector<std::string> Split(const QString &text)
{
    std::vector<std::string> lines;
    for (const QString &l : text.split('|'))
        lines.push_back(l.toStdString());
    return lines;
}

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT

private slots:
    void screen_data();
    void screen();
    void notATerminal();
    void cutAtWidth();
};

void TestConsole::screen_data()
{
    // Steps: "live:a|b" live lines, "out:t" standard output (a newline added), "line:t"
    // a permanent line, "end" EndLive, "keep" KeepLive. `rows`: the screen afterwards.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("one line redrawn") << QStringList{"live:10%", "live:20%", "live:30%"} << QStringList{"30%"};
    QTest::newRow("fewer lines than before")
        << QStringList{"live:a 1|b 1|c 1", "live:a 2|b 2"} << QStringList{"a 2", "b 2"};
    QTest::newRow("more lines than before")
        << QStringList{"live:a 1", "live:a 2|b 2|c 2"} << QStringList{"a 2", "b 2", "c 2"};
    QTest::newRow("shorter text leaves nothing behind")
        << QStringList{"live:programming 100%|board 2 long text", "live:x|y"} << QStringList{"x", "y"};
    QTest::newRow("standard output goes above")
        << QStringList{"live:a|b", "out:{\"event\":1}", "out:{\"event\":2}", "live:c|d"}
        << QStringList{"{\"event\":1}", "{\"event\":2}", "c", "d"};
    QTest::newRow("a permanent line goes above, the live lines return on the next draw")
        << QStringList{"live:p 10%", "line:connected", "live:p 20%"} << QStringList{"connected", "p 20%"};
    QTest::newRow("ended: gone") << QStringList{"out:first", "live:a|b|c", "end", "out:last"}
                                 << QStringList{"first", "last"};
    QTest::newRow("kept: stay as ordinary lines")
        << QStringList{"live:a|b", "keep", "out:table", "line:error"} << QStringList{"a", "b", "table", "error"};
    QTest::newRow("nothing live: nothing cleared")
        << QStringList{"out:one", "line:two", "end", "out:three"} << QStringList{"one", "two", "three"};
}

void TestConsole::screen()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    SharedScreen shared;
    {
        Console console(true, shared.file, shared.file);
        for (const QString &step : steps) {
            const QString kind = step.section(':', 0, 0);
            const QString arg = step.section(':', 1);
            if (kind == "live")
                console.Live(Split(arg));
            else if (kind == "out")
                console.Out(arg.toStdString() + "\n");
            else if (kind == "line")
                console.Line(arg.toStdString());
            else if (kind == "end")
                console.EndLive();
            else if (kind == "keep")
                console.KeepLive();
            else
                QFAIL(qPrintable("unknown step " + step));
        }
    }
    Terminal terminal;
    terminal.Feed(shared.Bytes());
    QCOMPARE(terminal.Rows(), rows);
    // The cursor rests below the last line, where the shell's prompt goes.
    QCOMPARE(terminal.CursorRow(), std::size_t(rows.size()));
}

void TestConsole::notATerminal()
{
    SharedScreen shared;
    {
        Console console(false, shared.file, shared.file);
        console.Live(std::vector<std::string>{"a", "b"});
        QVERIFY(console.liveText().empty());
        console.Out("out\n");
        console.Line("line");
        console.EndLive();
    }
    QCOMPARE(QString::fromStdString(shared.Bytes()), QString("out\nline\n"));
}

void TestConsole::cutAtWidth()
{
    // A tmpfile is no terminal: the width is the 80 columns assumed then, a line keeps 79.
    SharedScreen shared;
    const std::string wide(120, 'x');
    std::string accented;
    for (int i = 0; i < 100; ++i)
        accented += "\xC3\xA4"; // U+00E4, two bytes each
    {
        Console console(true, shared.file, shared.file);
        console.Live(std::vector<std::string>{wide, accented, "short"});
    }
    Terminal terminal;
    terminal.Feed(shared.Bytes());
    const QStringList rows = terminal.Rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QString(79, 'x'));
    QCOMPARE(rows[1], QString(79, QChar(0xE4))); // whole characters, none cut in two
    QCOMPARE(rows[2], QString("short"));
}

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
