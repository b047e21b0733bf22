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

// What a terminal does with the sequences of its terminfo entry that Console may write:
// \r, \n, el (clear to the end of the line), ed (clear to the end of the screen), cuu1
// (a row up) and, where the entry has it, cuu (n rows up), on an unbounded screen; any
// other escape fails. Text from standard
// output lands where the cursor is, as on a shared terminal.
struct Sequences
{
    std::string clearLine;
    std::string clearBelow;
    std::string up;
    std::string upManyBefore; // cuu's text before its count and after it; empty: none
    std::string upManyAfter;
};

class Terminal
{
public:
    explicit Terminal(Sequences sequences)
        : sequences_(std::move(sequences))
    {}

    void Feed(const std::string &bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                ++row_;
                column_ = 0;
            } else if (Starts(bytes, i, sequences_.clearLine)) {
                Row().resize(std::min(Row().size(), column_));
                i += sequences_.clearLine.size() - 1;
            } else if (Starts(bytes, i, sequences_.clearBelow)) {
                Row().resize(std::min(Row().size(), column_));
                rows_.resize(std::min(rows_.size(), row_ + 1));
                i += sequences_.clearBelow.size() - 1;
            } else if (Starts(bytes, i, sequences_.upManyBefore)
                       && std::isdigit(static_cast<unsigned char>(bytes[i + sequences_.upManyBefore.size()]))) {
                std::size_t j = i + sequences_.upManyBefore.size();
                std::size_t n = 0;
                while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])))
                    n = n * 10 + std::size_t(bytes[j++] - '0');
                QVERIFY2(Starts(bytes, j, sequences_.upManyAfter), "a cut cursor movement");
                QVERIFY2(n <= row_, "cursor moved above the first row");
                row_ -= n;
                i = j + sequences_.upManyAfter.size() - 1;
            } else if (Starts(bytes, i, sequences_.up)) {
                QVERIFY2(row_ > 0, "cursor moved above the first row");
                --row_;
                i += sequences_.up.size() - 1;
            } else if (c == '\033') {
                QFAIL(qPrintable(QString("unexpected escape: %1").arg(QString::fromStdString(bytes.substr(i, 8)))));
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
    static bool Starts(const std::string &bytes, std::size_t at, const std::string &sequence)
    {
        return !sequence.empty() && bytes.compare(at, sequence.size(), sequence) == 0;
    }

    std::string &Row()
    {
        if (rows_.size() <= row_)
            rows_.resize(row_ + 1);
        return rows_[row_];
    }

    const Sequences sequences_;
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

// The terminals the screens are drawn on, with their entries' sequences as infocmp shows
// them: xterm's, vt52's (other sequences), vt100's (the same as xterm's once the padding
// its entry adds, "$<3>", is left out).
struct TerminalKind
{
    const char *term;
    Sequences sequences;
};
const TerminalKind TERMINALS[] = {
    {"xterm", {"\033[K", "\033[J", "\033[A", "\033[", "A"}},
    {"vt52", {"\033K", "\033J", "\033A", "", ""}},
    {"vt100", {"\033[K", "\033[J", "\033[A", "\033[", "A"}},
};

Sequences SequencesOf(const QByteArray &term)
{
    for (const TerminalKind &t : TERMINALS)
        if (term == t.term)
            return t.sequences;
    return {};
}

// TERM for the console made in its scope, restored after it.
class TermSet
{
public:
    explicit TermSet(const QByteArray &term)
        : had_(qEnvironmentVariableIsSet("TERM"))
        , before_(qgetenv("TERM"))
    {
        if (term.isNull())
            qunsetenv("TERM");
        else
            qputenv("TERM", term);
    }
    ~TermSet()
    {
        if (had_)
            qputenv("TERM", before_);
        else
            qunsetenv("TERM");
    }

private:
    const bool had_;
    const QByteArray before_;
};

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT

private slots:
    void screen_data();
    void screen();
    void plainLines_data();
    void plainLines();
    void cutAtWidth();

private:
    static void ScreenCases(const QByteArray &term);
};

void TestConsole::screen_data()
{
    // Steps: "live:a|b" live lines, "out:t" standard output (a newline added), "line:t"
    // a permanent line, "end" EndLive, "keep" KeepLive. `rows`: the screen afterwards.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QByteArray>("term");
    for (const TerminalKind &t : TERMINALS)
        ScreenCases(t.term);
}

void TestConsole::ScreenCases(const QByteArray &term)
{
    QTest::addRow("%s: one line redrawn", term.constData())
        << QStringList{"live:10%", "live:20%", "live:30%"} << QStringList{"30%"} << term;
    QTest::addRow("%s: fewer lines than before", term.constData())
        << QStringList{"live:a 1|b 1|c 1", "live:a 2|b 2"} << QStringList{"a 2", "b 2"} << term;
    QTest::addRow("%s: more lines than before", term.constData())
        << QStringList{"live:a 1", "live:a 2|b 2|c 2"} << QStringList{"a 2", "b 2", "c 2"} << term;
    QTest::addRow("%s: shorter text leaves nothing behind", term.constData())
        << QStringList{"live:programming 100%|board 2 long text", "live:x|y"} << QStringList{"x", "y"} << term;
    QTest::addRow("%s: standard output goes above", term.constData())
        << QStringList{"live:a|b", "out:{\"event\":1}", "out:{\"event\":2}", "live:c|d"}
        << QStringList{"{\"event\":1}", "{\"event\":2}", "c", "d"} << term;
    QTest::addRow("%s: a permanent line goes above, the live lines return on the next draw", term.constData())
        << QStringList{"live:p 10%", "line:connected", "live:p 20%"} << QStringList{"connected", "p 20%"} << term;
    QTest::addRow("%s: ended: gone", term.constData())
        << QStringList{"out:first", "live:a|b|c", "end", "out:last"} << QStringList{"first", "last"} << term;
    QTest::addRow("%s: kept: stay as ordinary lines", term.constData())
        << QStringList{"live:a|b", "keep", "out:table", "line:error"} << QStringList{"a", "b", "table", "error"}
        << term;
    QTest::addRow("%s: nothing live: nothing cleared", term.constData())
        << QStringList{"out:one", "line:two", "end", "out:three"} << QStringList{"one", "two", "three"} << term;
}

void TestConsole::screen()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(QByteArray, term);
    SharedScreen shared;
    {
        const TermSet set(term);
        Console console(true, shared.file, shared.file);
        QVERIFY(console.live());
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
    Terminal terminal(SequencesOf(term));
    terminal.Feed(shared.Bytes());
    QCOMPARE(terminal.Rows(), rows);
    // The cursor rests below the last line, where the shell's prompt goes.
    QCOMPARE(terminal.CursorRow(), std::size_t(rows.size()));
}

// No live lines where they cannot be redrawn: standard error is no terminal, or its
// TERM has no entry that can move the cursor. Plain lines, not one escape.
void TestConsole::plainLines_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QByteArray>("term"); // null: TERM unset
    QTest::newRow("not a terminal") << false << QByteArray("xterm");
    QTest::newRow("TERM=dumb") << true << QByteArray("dumb");
    QTest::newRow("TERM unset") << true << QByteArray();
    QTest::newRow("TERM empty") << true << QByteArray("");
    QTest::newRow("TERM without an entry") << true << QByteArray("no-such-terminal");
}

void TestConsole::plainLines()
{
    QFETCH(bool, terminal);
    QFETCH(QByteArray, term);
    SharedScreen shared;
    {
        const TermSet set(term);
        Console console(terminal, shared.file, shared.file);
        QVERIFY(!console.live());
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
        const TermSet set("xterm");
        Console console(true, shared.file, shared.file);
        console.Live(std::vector<std::string>{wide, accented, "short"});
    }
    Terminal terminal(SequencesOf("xterm"));
    terminal.Feed(shared.Bytes());
    const QStringList rows = terminal.Rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QString(79, 'x'));
    QCOMPARE(rows[1], QString(79, QChar(0xE4))); // whole characters, none cut in two
    QCOMPARE(rows[2], QString("short"));
}

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
