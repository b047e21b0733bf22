#include "ostrelin.h"
#include "ui_ostrelin.h"

#include "FirmwareLoad.h"
#include "Ipv4Address.h"
#include "Run.h"
#include "UpgradeRun.h"
#include "Watchdog.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

// The end of a run, repeated on every refresh while its status holds; stopping a
// stopped worker and closing a closed port do nothing.
void EndRun()
{
    startButton->setEnabled(true);
    StopUpgradeRun();
}

// Start stays disabled while a run goes on; a final status whose refresh has not come
// yet means the run has already ended.
bool RunInProgress()
{
    if (!startButton || startButton->isEnabled())
        return false;
    const int code = status;
    return code != RUN_COMPLETED && code != RUN_CMD_FAILED && code != RUN_NO_BOARD;
}

} // namespace

Ostrelin::Ostrelin(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::Ostrelin>())
{
    ui->setupUi(this);

    pB = findChild<QProgressBar *>(QStringLiteral("progressBar"));
    lbS = findChild<QLabel *>(QStringLiteral("labelStatus"));
    startButton = findChild<QPushButton *>(QStringLiteral("startButton"));
    ListenToRun();

    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("refreshTimer"));
    connect(timer, &QTimer::timeout, this, &Ostrelin::updatePercent);
    timer->start(100);
}

Ostrelin::~Ostrelin()
{
    // The engine outlives the window and the application object. Stopping the run
    // here, while Qt is still up, means no worker is left using the socket when the
    // program ends; the engine only destroys the closed socket after main.
    StopUpgradeRun();

    if (pB == ui->progressBar)
        pB = nullptr;
    if (lbS == ui->labelStatus)
        lbS = nullptr;
    if (startButton == ui->startButton)
        startButton = nullptr;
}

void Ostrelin::on_pushButton_2_clicked()
{
    auto *path = findChild<QLineEdit *>(QStringLiteral("filePath"));
    if (!path)
        return;

    // Starting from the field's text opens the dialog in the folder of a path
    // typed by hand, with that file selected.
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Open firmware file"), path->text(),
                                     tr("Firmware (*.hex *.elf *.srec *.s19 *.s28 *.s37 *.mot);;All files (*)"));
    if (!chosen.isEmpty())
        path->setText(chosen);
}

void Ostrelin::setFirmwareFile(const QByteArray &path)
{
    givenFile = path;
    ui->filePath->setText(QFile::decodeName(path));
}

QByteArray Ostrelin::fileToLoad(const QString &shown) const
{
    if (!givenFile.isEmpty() && shown == QFile::decodeName(givenFile))
        return givenFile;
    return QFile::encodeName(shown);
}

void Ostrelin::closeEvent(QCloseEvent *event)
{
    if (RunInProgress()) {
        const auto answer = QMessageBox::question(
            this, tr("Ostrelin"), tr("An upgrade is running. Stop it and quit? The board will need a new upgrade."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // Stopped before the window goes, so the board hears nothing more from here on.
        StopUpgradeRun();
    }
    QMainWindow::closeEvent(event);
}

void Ostrelin::on_startButton_clicked()
{
    auto *path = findChild<QLineEdit *>(QStringLiteral("filePath"));
    auto *ip = findChild<QLineEdit *>(QStringLiteral("ipAddress"));
    if (!path || !ip || !pB || !lbS || !startButton)
        return;

    // Whatever the last run reached, this one starts from an empty bar, also when it
    // is refused below.
    last_progress = 0.0f;
    pB->setValue(0);

    // Read loosely, "127.0.11.010" is another board (octal) and a hostname waits for
    // 200 unanswered tries: only strict dotted decimal is sent to.
    const std::optional<std::uint32_t> address = ParseIpv4(ip->text().toStdString());
    if (!address) {
        status = RUN_BAD_ADDRESS;
        lbS->setText(tr("Invalid IP address"));
        return;
    }

    startButton->setEnabled(false);
    lbS->setText(tr("Wait to start..."));

    bl.OpenPort(BOARD_UDP_PORT, FormatIpv4(*address));

    const QByteArray file = fileToLoad(path->text());
    status = RUN_WAITING;

    // A refused file sends nothing to the board, so nothing is erased for it.
    FirmwareOrigin origin;
    const std::string refused = LoadFirmwareFile(bl.HexManager, file.constData(), origin);
    if (!refused.empty()) {
        refuseFile(refused, origin.unrecognised);
        return;
    }

    if (bl.GetPortOpenStatus()) {
        ArmUpgradeRun();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bl.CreateRxTxThread();
        Run::Connect();
    } else {
        status = RUN_PORT_NOT_OPEN;
        lbS->setText(tr("Unable to open the 6234 port"));
        startButton->setEnabled(true);
    }
}

// The message stays until the next Start. The reason goes to standard output and,
// since a desktop user never sees that, into a dialog as well; the dialog is not
// waited for, so the refresh goes on behind it.
void Ostrelin::refuseFile(std::string reason, bool unrecognised)
{
    status = RUN_FILE_REFUSED;
    if (unrecognised)
        reason += "\nA raw binary needs a base address, which only the command line takes: "
                  "ostrelin-cli flash --base ADDRESS FILE";
    std::cout << reason << std::endl;
    lbS->setText(tr("Unable to load firmware file"));
    startButton->setEnabled(true);
    bl.ClosePort();

    auto *box = new QMessageBox(QMessageBox::Warning, tr("Ostrelin"), tr("Unable to load firmware file"),
                                QMessageBox::Ok, this);
    box->setInformativeText(QString::fromLocal8Bit(reason.c_str()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void Ostrelin::updatePercent()
{
    if (!pB || !lbS || !startButton)
        return;

    // A run gone quiet ends here as its phase's failure; then the lines of what the
    // run did since the last refresh, before the status they led to.
    Run::Watch(std::chrono::steady_clock::now());
    PrintRunEvents();

    pB->setValue(static_cast<int>(last_progress.load()));

    switch (status.load()) {
    case RUN_CMD_FAILED:
        lbS->setText(tr("Error in firmware upgrade process"));
        EndRun();
        break;
    case RUN_NO_BOARD:
        lbS->setText(tr("Unable to connect to the device"));
        EndRun();
        break;
    case RUN_WAITING: lbS->setText(tr("Waiting to connect to the device")); break;
    case RUN_ERASING: lbS->setText(tr("Connected, Erasing flash...")); break;
    case RUN_ERASED: lbS->setText(tr("Flash Erased. Programming flash...")); break;
    case RUN_PROGRAMMING: lbS->setText(tr("Programming flash...")); break;
    case RUN_VERIFYING: lbS->setText(tr("Verifying flash...")); break;
    case RUN_COMPLETED:
        pB->setValue(100);
        lbS->setText(tr("Firmware upgrade compleded. Power cycle the system"));
        EndRun();
        break;
    default: break;
    }
}
