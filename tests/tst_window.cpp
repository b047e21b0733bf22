// The upgrade window as the operator first sees it, and its browse button.

#include "OstrelinVersion.h"
#include "StrictMessages.h"
#include "WindowCommandLine.h"
#include "ostrelin.h"
#include "ui_ostrelin.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <type_traits>
#include <vector>

namespace {

// Answers every lookup of the "Ostrelin" context with "<context>|<source>", so a
// text shown through the right context is recognisable; other contexts fall
// through to the source text.
class MarkingTranslator : public QTranslator
{
public:
    // A QTranslator with nothing loaded reports empty, and QCoreApplication::installTranslator
    // returns false for an empty one, which the check in textsUseOstrelinContext would catch.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        if (qstrcmp(context, "Ostrelin") != 0)
            return QString();
        // For example, "Start" in context "Ostrelin" comes back as "Ostrelin|Start", which is what
        // textsUseOstrelinContext expects.
        return QStringLiteral("Ostrelin|") + QString::fromUtf8(sourceText);
    }
};

// What the browse button's dialog looked like when it opened, and any modal
// window that was still open after the test had answered it.
struct DialogSeen
{
    // Set on the first tick that finds the QFileDialog; after that the driver only closes
    // leftovers, and it stops once nothing is modal.
    bool opened = false;
    QString title;
    QStringList nameFilters;
    QString directory;
    // Both defaults differ from what browse expects (ExistingFile, AcceptOpen), so a dialog that
    // was never read cannot pass by default.
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
    // Class names of modal windows found still open after the answer; browse expects none.
    QStringList leftOpen;
};

// Polls, from whichever event loop is running, for the modal QFileDialog;
// records it in `seen` and hands it to `answer` once. A modal window still
// open after that (the dialog refusing the name, a message box) is recorded
// and rejected, so a failing case ends instead of hanging. Gives up after
// about 10 s.
void driveFileDialog(QObject *context, DialogSeen *seen, std::function<void(QFileDialog *)> answer, int ticksLeft = 400)
{
    // Each tick waits 25 ms and schedules the next, so 400 ticks make about 10 s; with context as
    // the receiver, no tick runs after the window is destroyed.
    QTimer::singleShot(25, context, [=]() {
        // The dialog runs its own nested event loop inside the button click, so it is found
        // through the application rather than through the window.
        QWidget *modal = QApplication::activeModalWidget();
        // Until the dialog shows up, either nothing modal or some other modal window just keeps
        // the polling going.
        if (!seen->opened) {
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                seen->opened = true;
                seen->title = dialog->windowTitle();
                seen->nameFilters = dialog->nameFilters();
                seen->directory = dialog->directory().absolutePath();
                seen->fileMode = dialog->fileMode();
                seen->acceptMode = dialog->acceptMode();
                // Armed before answering: the answer may block in a message box.
                driveFileDialog(context, seen, answer, ticksLeft - 1);
                answer(dialog);
                return;
            }
        } else if (modal) {
            seen->leftOpen << QString::fromLatin1(modal->metaObject()->className());
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        } else {
            // Nothing modal after the answer means the case has ended, so no further tick is
            // scheduled.
            return;
        }
        // At 0 the driver gives up and leaves the dialog open, which the waits in browse then
        // report.
        if (ticksLeft > 0)
            driveFileDialog(context, seen, answer, ticksLeft - 1);
    });
}

} // namespace

class tst_Window : public QObject
{
    Q_OBJECT

public:
    // Run by QTEST_MAIN before the application object exists.
    static void initMain();

private slots:
    void initTestCase();
    void formWidgets_data();
    void formWidgets();
    void windowAtStart();
    void formMembersInOrder();
    void textsUseOstrelinContext();
    void browse_data();
    void browse();
    void commandLine_data();
    void commandLine();
    void helpAndVersion_data();
    void helpAndVersion();

private:
    // One temporary folder is shared by all cases; initTestCase fills it before browse_data reads
    // its path, and it is removed together with the test object.
    QTemporaryDir files;
};

void tst_Window::initMain()
{
    UsePrivateRuntimeDir();
}

void tst_Window::initTestCase()
{
    InstallStrictMessageHandler();
    // Keeps the file dialog's remembered state out of the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    // The test drives Qt's own dialog; a platform dialog would not be reachable.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);

    QVERIFY(files.isValid());
    // sub serves the rows that must open the dialog in a folder other than the top one.
    QVERIFY(QDir(files.path()).mkdir(QStringLiteral("sub")));
    // The files must exist because the dialog opens in ExistingFile mode; only their names matter,
    // not the single line each one gets.
    for (const char *name : {"old.hex", "new.hex", "sub/fw.hex"}) {
        QFile f(files.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(":00000001FF\n") > 0);
    }
}

void tst_Window::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // null: placed by the main window
    QTest::addColumn<int>("pointSize");  // 0: the default font, none set
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QVariant>("text"); // invalid: the widget has no text

    const QVariant noText;
    // Rows follow the form's member order; a widget's text is read through its text property, so
    // rows without one carry an invalid QVariant.
    QTest::newRow("centralwidget") << "centralwidget"
                                   << "QWidget"
                                   << "Ostrelin" << QRect() << 0 << false << noText;
    QTest::newRow("label") << "label"
                           << "QLabel"
                           << "centralwidget" << QRect(30, 30, 47, 16) << 11 << false
                           << QVariant(QStringLiteral("File"));
    QTest::newRow("label_2") << "label_2"
                             << "QLabel"
                             << "centralwidget" << QRect(30, 77, 47, 16) << 11 << false
                             << QVariant(QStringLiteral("IP"));
    QTest::newRow("startButton") << "startButton"
                                 << "QPushButton"
                                 << "centralwidget" << QRect(350, 70, 101, 31) << 0 << false
                                 << QVariant(QStringLiteral("Start"));
    QTest::newRow("progressBar") << "progressBar"
                                 << "QProgressBar"
                                 << "centralwidget" << QRect(30, 120, 421, 23) << 0 << false << noText;
    QTest::newRow("labelStatus") << "labelStatus"
                                 << "QLabel"
                                 << "centralwidget" << QRect(30, 150, 421, 16) << 11 << false
                                 << QVariant(QStringLiteral("Wait to start..."));
    // The path field starts empty: an empty but valid text is compared here, not skipped.
    QTest::newRow("filePath") << "filePath"
                              << "QLineEdit"
                              << "centralwidget" << QRect(70, 30, 331, 20) << 0 << false << QVariant(QString(""));
    // ipAddress is the only bold widget, at 12 points; the three labels set 11 points without
    // bold.
    QTest::newRow("ipAddress") << "ipAddress"
                               << "QLineEdit"
                               << "centralwidget" << QRect(70, 70, 191, 31) << 12 << true
                               << QVariant(QStringLiteral("192.168.50.2"));
    QTest::newRow("pushButton_2") << "pushButton_2"
                                  << "QPushButton"
                                  << "centralwidget" << QRect(410, 30, 41, 21) << 0 << false
                                  << QVariant(QStringLiteral("..."));
    // The menu and status bars hang off the main window itself rather than the central widget, and
    // neither sets a font.
    QTest::newRow("menubar") << "menubar"
                             << "QMenuBar"
                             << "Ostrelin" << QRect() << 0 << false << noText;
    QTest::newRow("statusbar") << "statusbar"
                               << "QStatusBar"
                               << "Ostrelin" << QRect() << 0 << false << noText;
}

void tst_Window::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(QVariant, text);

    // The window is shown and exposed before any check, so geometry and fonts are those of the
    // window as it first appears.
    Ostrelin window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // findChildren searches all descendants, so exactly one match also proves the name is used
    // only once in the whole window.
    const auto found = window.findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    QWidget *widget = found.first();

    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);

    if (pointSize == 0) {
        // Qt::WA_SetFont is set only when a font is set on the widget itself, so a 0 row proves
        // none was set, not merely that the default happens to match.
        QVERIFY(!widget->testAttribute(Qt::WA_SetFont));
    } else {
        QVERIFY(widget->testAttribute(Qt::WA_SetFont));
        QCOMPARE(widget->font().pointSize(), pointSize);
        QCOMPARE(widget->font().bold(), bold);
        QCOMPARE(widget->font().weight(), bold ? 75 : int(QFont::Normal));
    }

    if (text.isValid())
        QCOMPARE(widget->property("text").toString(), text.toString());
}

void tst_Window::windowAtStart()
{
    Ostrelin window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.objectName(), QStringLiteral("Ostrelin"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Ostrelin"));
    QCOMPARE(window.size(), QSize(471, 207));

    QCOMPARE(window.centralWidget(), window.findChild<QWidget *>(QStringLiteral("centralwidget")));
    // Eight form widgets and nothing else on the central widget.
    QCOMPARE(window.centralWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 8);

    auto *menubar = window.findChild<QMenuBar *>(QStringLiteral("menubar"));
    QVERIFY(menubar);
    QCOMPARE(window.menuBar(), menubar);
    QVERIFY(menubar->actions().isEmpty());
    QCOMPARE(window.statusBar(), window.findChild<QStatusBar *>(QStringLiteral("statusbar")));

    auto *ip = window.findChild<QLineEdit *>(QStringLiteral("ipAddress"));
    QVERIFY(ip);
    QCOMPARE(ip->text(), QStringLiteral("192.168.50.2"));

    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(bar);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);

    auto *start = window.findChild<QPushButton *>(QStringLiteral("startButton"));
    QVERIFY(start);
    // Start must be enabled at once, before any file is chosen.
    QVERIFY(start->isEnabled());
}

// The generated form holds one pointer per widget in the form's order, and
// setupUi on a bare main window fills each with the widget of that name.
void tst_Window::formMembersInOrder()
{
    // Ui::Ostrelin derives from Ui_Ostrelin, so the layout checked below on Ui_Ostrelin is the one
    // any Ui::Ostrelin holds.
    static_assert(std::is_base_of<Ui_Ostrelin, Ui::Ostrelin>::value, "Ui::Ostrelin is the generated form");
    const std::size_t offsets[] = {
        offsetof(Ui_Ostrelin, centralwidget), offsetof(Ui_Ostrelin, label),       offsetof(Ui_Ostrelin, label_2),
        offsetof(Ui_Ostrelin, startButton),   offsetof(Ui_Ostrelin, progressBar), offsetof(Ui_Ostrelin, labelStatus),
        offsetof(Ui_Ostrelin, filePath),      offsetof(Ui_Ostrelin, ipAddress),   offsetof(Ui_Ostrelin, pushButton_2),
        offsetof(Ui_Ostrelin, menubar),       offsetof(Ui_Ostrelin, statusbar),
    };
    // Each pointer must sit right after the one before it, for example label at centralwidget + 8
    // with 8-byte pointers, so no member is missing, added or reordered between them.
    for (std::size_t i = 1; i < std::size(offsets); ++i)
        QVERIFY2(offsets[i] == offsets[i - 1] + sizeof(void *), qPrintable(QString::number(i)));
    // The struct must be exactly these 11 pointers, so nothing else is declared after the last
    // one.
    QCOMPARE(sizeof(Ui_Ostrelin), std::size(offsets) * sizeof(void *));

    // This is a plain QMainWindow, not an Ostrelin, so only what setupUi itself does is seen.
    QMainWindow bare;
    Ui::Ostrelin form;
    form.setupUi(&bare);
    QCOMPARE(bare.objectName(), QStringLiteral("Ostrelin"));
    const QPair<QWidget *, const char *> members[] = {
        {form.centralwidget, "centralwidget"},
        {form.label, "label"},
        {form.label_2, "label_2"},
        {form.startButton, "startButton"},
        {form.progressBar, "progressBar"},
        {form.labelStatus, "labelStatus"},
        {form.filePath, "filePath"},
        {form.ipAddress, "ipAddress"},
        {form.pushButton_2, "pushButton_2"},
        {form.menubar, "menubar"},
        {form.statusbar, "statusbar"},
    };
    for (const auto &member : members) {
        // The pair's name doubles as the failure message, naming the member that setupUi left
        // null.
        QVERIFY2(member.first, member.second);
        QCOMPARE(member.first->objectName(), QString::fromLatin1(member.second));
    }
    // setupUi must also install these three on the main window, not just create them as children.
    QCOMPARE(bare.centralWidget(), form.centralwidget);
    QCOMPARE(bare.menuBar(), form.menubar);
    QCOMPARE(bare.statusBar(), form.statusbar);
}

void tst_Window::textsUseOstrelinContext()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // The guard removes the translator even when a QCOMPARE fails and returns early, so later
    // tests see untranslated texts.
    const auto removeTranslator = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });

    // The window is built after the translator is installed and is never shown: the form's texts
    // are set at construction, so they already pass through the translator.
    Ostrelin window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Ostrelin|Ostrelin"));
    // Even the default address is a translated text, so it comes back marked.
    const QPair<const char *, const char *> texts[] = {
        {"label", "Ostrelin|File"},
        {"label_2", "Ostrelin|IP"},
        {"startButton", "Ostrelin|Start"},
        {"labelStatus", "Ostrelin|Wait to start..."},
        {"ipAddress", "Ostrelin|192.168.50.2"},
        {"pushButton_2", "Ostrelin|..."},
    };
    for (const auto &t : texts) {
        auto *widget = window.findChild<QWidget *>(QString::fromLatin1(t.first));
        QVERIFY2(widget, t.first);
        QCOMPARE(widget->property("text").toString(), QString::fromLatin1(t.second));
    }
    // The path field is not translated: it starts empty.
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("filePath"))->text(), QString());
}

void tst_Window::browse_data()
{
    QTest::addColumn<QString>("startText"); // in the path field before the click
    QTest::addColumn<QString>("choose");    // empty: cancel the dialog
    QTest::addColumn<QString>("startFolder");
    QTest::addColumn<QString>("expectedText");

    const QString dir = files.path();
    // Cancelling keeps what was typed, and the dialog opens in that file's folder.
    QTest::newRow("cancel keeps the path") << dir + "/old.hex" << QString() << dir << dir + "/old.hex";
    QTest::newRow("chosen file fills the path") << dir + "/old.hex" << dir + "/new.hex" << dir << dir + "/new.hex";
    QTest::newRow("typed path of a missing file opens its folder")
        << dir + "/sub/typed.hex" << dir + "/sub/fw.hex" << dir + "/sub" << dir + "/sub/fw.hex";
    QTest::newRow("typed folder opens that folder")
        << dir + "/sub" << dir + "/sub/fw.hex" << dir + "/sub" << dir + "/sub/fw.hex";
}

void tst_Window::browse()
{
    QFETCH(QString, startText);
    QFETCH(QString, choose);
    QFETCH(QString, startFolder);
    QFETCH(QString, expectedText);

    Ostrelin window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *path = window.findChild<QLineEdit *>(QStringLiteral("filePath"));
    auto *browseButton = window.findChild<QPushButton *>(QStringLiteral("pushButton_2"));
    QVERIFY(path);
    QVERIFY(browseButton);
    // The text is set before the click, since each row's start folder follows from it.
    path->setText(startText);

    // The driver must be armed here: once the click starts, this function does not run again until
    // the dialog has closed.
    DialogSeen seen;
    driveFileDialog(&window, &seen, [choose](QFileDialog *dialog) {
        if (choose.isEmpty()) {
            dialog->reject();
            return;
        }
        // As the operator would: type the name into the dialog and press Open.
        auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (!nameEdit || !buttons)
            return; // left open, recorded and rejected by the driver
        nameEdit->setText(choose);
        // Clicking Open rather than calling accept() runs the dialog's own handling of the typed
        // name; if the dialog refuses it, the driver records what stays open.
        if (QPushButton *open = buttons->button(QDialogButtonBox::Open))
            QTest::mouseClick(open, Qt::LeftButton);
    });

    // The dialog runs modally inside the click; the driver answers it.
    QTest::mouseClick(browseButton, Qt::LeftButton);
    // The QTRY waits spin the event loop, so the driver's ticks keep running; the second wait
    // makes sure nothing modal is left before the checks.
    QTRY_VERIFY_WITH_TIMEOUT(seen.opened, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);

    // A leftover modal window means the dialog refused the name or something else popped up.
    QCOMPARE(seen.leftOpen, QStringList());
    QCOMPARE(seen.title, QStringLiteral("Open firmware file"));
    // The filters must match exactly, and in this order.
    QCOMPARE(seen.nameFilters, (QStringList{QStringLiteral("Firmware (*.hex *.elf *.srec *.s19 *.s28 *.s37 *.mot)"),
                                            QStringLiteral("All files (*)")}));
    QCOMPARE(seen.fileMode, QFileDialog::ExistingFile);
    QCOMPARE(seen.acceptMode, QFileDialog::AcceptOpen);
    QCOMPARE(seen.directory, startFolder);
    QCOMPARE(path->text(), expectedText);
}

void tst_Window::commandLine_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments"); // after the program's name
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error"); // part of it

    using Args = QList<QByteArray>;
    QTest::newRow("no file") << Args{} << true << QByteArray() << QString();
    QTest::newRow("a file") << Args{"/tmp/fw.hex"} << true << QByteArray("/tmp/fw.hex") << QString();
    // 0xFF and 0xFE never occur in UTF-8, so the parser must pass these bytes through rather than
    // decode and re-encode them.
    QTest::newRow("name that is not UTF-8")
        << Args{"/tmp/fw-\xff\xfe.hex"} << true << QByteArray("/tmp/fw-\xff\xfe.hex") << QString();
    // The literal is split so that \xbc does not take the "f" after it as another hex digit.
    QTest::newRow("name in UTF-8") << Args{"/tmp/pr\xc3\xbc"
                                           "fung.hex"}
                                   << true
                                   << QByteArray("/tmp/pr\xc3\xbc"
                                                 "fung.hex")
                                   << QString();
    // After --, a name starting with - is taken as the file, not as an option.
    QTest::newRow("name like an option, after --")
        << Args{"--", "-fw.hex"} << true << QByteArray("-fw.hex") << QString();
    // The error is matched as a substring, so its other words may change.
    QTest::newRow("two files") << Args{"a.hex", "b.hex"} << false << QByteArray() << "one firmware file at most";
    QTest::newRow("unknown option") << Args{"--ip", "a.hex"} << false << QByteArray() << "Unknown option 'ip'";
}

// `ostrelin FILE` opens with the File field showing FILE, and Start loads the very
// bytes the system gave.
void tst_Window::commandLine()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, file);
    QFETCH(QString, error);

    // argv[0] is the program name, as on a real command line; argv's pointers stay valid only
    // while all is alive.
    QList<QByteArray> all{"ostrelin"};
    all += arguments;
    std::vector<const char *> argv;
    for (const QByteArray &a : all)
        argv.push_back(a.constData());

    // parsed starts non-empty, so the "no file" row proves the parser clears it to empty.
    QByteArray parsed("not set");
    QString why;
    QCOMPARE(ParseWindowArguments(int(argv.size()), argv.data(), &parsed, &why), accepted);
    if (!accepted) {
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QCOMPARE(parsed, file);

    Ostrelin window;
    // setFirmwareFile takes raw bytes, and the field must show them as QFile::decodeName decodes
    // them; with no file nothing is set and the field stays empty.
    if (!parsed.isEmpty())
        window.setFirmwareFile(parsed);
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("filePath"))->text(), QFile::decodeName(file));
}

void tst_Window::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QStringList>("printed"); // lines standard output must hold

    // OSTRELIN_VERSION must be a string literal, which is joined to "ostrelin " at compile time.
    const QString version = QStringLiteral("ostrelin " OSTRELIN_VERSION);
    // Help lines are matched as prefixes, so "  file " matches the argument's line whatever its
    // description says.
    const QStringList help{"Usage: ostrelin [options] [file]", "  -h, --help", "  -v, --version", "  file "};
    QTest::newRow("--help") << QStringList{"--help"} << true << help;
    QTest::newRow("-h") << QStringList{"-h"} << true << help;
    // --help wins over a file: help is printed and the program ends with 0.
    QTest::newRow("--help with a file") << QStringList{"fw.hex", "--help"} << true << help;
    QTest::newRow("--version") << QStringList{"--version"} << true << QStringList{version};
    QTest::newRow("-v") << QStringList{"-v"} << true << QStringList{version};
    // The same surroundings without an option: the window cannot open there.
    QTest::newRow("no option needs a screen") << QStringList{} << false << QStringList{};
}

// --help and --version print and end without a window: with no display to connect to
// (as when a manual page is made on a build machine) they still work.
void tst_Window::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, succeeds);
    QFETCH(QStringList, printed);

    // The child gets no display: both display variables are removed and xcb is forced, so opening
    // a window fails; QT_FATAL_WARNINGS is also dropped, so a warning alone does not end the child
    // with a failure.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_FATAL_WARNINGS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess program;
    program.setProcessEnvironment(env);
    // OSTRELIN_BIN_DIR is joined to the literal, so the build's own program runs rather than one
    // found on PATH.
    program.start(QStringLiteral(OSTRELIN_BIN_DIR "/ostrelin"), arguments);
    // The wait is bounded at 30 s, so a child stuck waiting for something fails the test instead
    // of hanging it.
    QVERIFY2(program.waitForFinished(30000), "the program did not end");
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QByteArray err = program.readAllStandardError();

    // A crash counts as a failure whatever exitCode reports.
    const bool ok = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    QVERIFY2(ok == succeeds, err.constData());
    if (!succeeds)
        return;
    // Help and version must write nothing to standard error, not even a warning about the missing
    // display.
    QVERIFY2(err.isEmpty(), err.constData());
    const QStringList lines = out.split('\n');
    for (const QString &line : printed) {
        // Each expected line must begin some printed line.
        const bool found =
            std::any_of(lines.begin(), lines.end(), [&line](const QString &l) { return l.startsWith(line); });
        QVERIFY2(found, qPrintable(out));
    }
    // For version, the output must be that one line and its newline, and nothing more.
    if (printed.size() == 1)
        QCOMPARE(out, printed.first() + '\n');
}

QTEST_MAIN(tst_Window)
#include "tst_window.moc"
