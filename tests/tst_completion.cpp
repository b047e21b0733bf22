// The shell completion installed with the package, driven as bash drives it: the
// completion function is called for a command line, against this build's ostrelin-cli
// (whose --help it reads for the verbs and the options), in a folder of sample files.
#include "CliProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Completes `line` (the cursor at its end) and prints each candidate on a line.
const char *const DRIVER = R"(
source /usr/share/bash-completion/bash_completion || exit 3
source "$1" || exit 4
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
_ostrelin_cli
printf '%s\n' "${COMPREPLY[@]}"
)";

} // namespace

class tst_Completion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bash_data();
    void bash();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

void tst_Completion::initTestCase()
{
    QVERIFY2(QFile::exists("/usr/share/bash-completion/bash_completion"), "bash-completion is not installed");
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char *name : {"fw.hex", "fw.elf", "fw.s19", "fw.bin", "notes.txt", "slots.txt"}) {
        QFile f(dir_->filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir_->path()).mkdir("release"));
}

void tst_Completion::bash_data()
{
    // `line`: what is typed after the program's path; `offered`: the candidates.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("offered");
    const QStringList firmware{"fw.bin", "fw.elf", "fw.hex", "fw.s19", "release"};
    QTest::newRow("the verbs, and files for the old spelling")
        << "" << QStringList{"check", "compare", "flash", "records", "scan", "station"} + firmware;
    QTest::newRow("a verb begun") << "st" << QStringList{"station"};
    QTest::newRow("a verb's options") << "station --po" << QStringList{"--poll", "--port"};
    QTest::newRow("another verb's, not flash's") << "scan --t" << QStringList{"--timeout", "--tries"};
    QTest::newRow("no verb: flash's options") << "--jo" << QStringList{"--jobs"};
    QTest::newRow("an option unknown to the verb") << "check --jo" << QStringList{};
    QTest::newRow("firmware files by their endings") << "flash " << firmware;
    QTest::newRow("no files where the verb takes a range") << "scan " << QStringList{};
    QTest::newRow("any file for an option's FILE")
        << "flash --report "
        << QStringList{"fw.bin", "fw.elf", "fw.hex", "fw.s19", "notes.txt", "release", "slots.txt"};
    QTest::newRow("an option's FILE after =") << "station --boards=sl" << QStringList{"slots.txt"};
    QTest::newRow("nothing for an address") << "flash --ip " << QStringList{};
    QTest::newRow("the records verb's options") << "records --s" << QStringList{"--serial", "--since"};
    QTest::newRow("no files where the verb takes no argument") << "records " << QStringList{};
}

void tst_Completion::bash()
{
    QFETCH(QString, line);
    QFETCH(QStringList, offered);
    QProcess shell;
    shell.setWorkingDirectory(dir_->path());
    shell.start("bash", {"-c", DRIVER, "bash", OSTRELIN_BASH_COMPLETION, CliProgram() + " " + line});
    QVERIFY(shell.waitForFinished(30000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    QStringList got = QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (QString &candidate : got)
        candidate = candidate.trimmed();
    got.sort();
    offered.sort();
    QCOMPARE(got, offered);
}

QTEST_GUILESS_MAIN(tst_Completion)
#include "tst_completion.moc"
