#include "ostrelin.h"
#include "ui_ostrelin.h"

#include "UpgradeRun.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace {

// The end of a run, repeated on every refresh while its status holds; stopping a
// stopped worker and closing a closed port do nothing.
void EndRun()
{
    startButton->setEnabled(true);
    bl.ShutdownThread();
    bl.ClosePort();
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
    bl.ShutdownThread();
    bl.ClosePort();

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
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Open HEX firmware file"),
                                                        path->text(), tr("Hex File (*.hex)"));
    if (!chosen.isEmpty())
        path->setText(chosen);
}

void Ostrelin::on_startButton_clicked()
{
    auto *path = findChild<QLineEdit *>(QStringLiteral("filePath"));
    auto *ip = findChild<QLineEdit *>(QStringLiteral("ipAddress"));
    if (!path || !ip || !pB || !lbS || !startButton)
        return;

    startButton->setEnabled(false);
    lbS->setText(tr("Wait to start..."));

    bl.OpenPort(BOARD_UDP_PORT, ip->text().toUtf8().toStdString());
    RegisterRunCallbacks();

    const QByteArray file = path->text().toLocal8Bit();
    status = RUN_WAITING;

    // A refused file sends nothing to the board, so nothing is erased for it. Its
    // message stays until the next Start, and the reason goes to standard output.
    if (!bl.LoadHexFile(file.constData())) {
        status = RUN_FILE_REFUSED;
        std::cout << bl.HexManager.LastError() << std::endl;
        lbS->setText(tr("Unable to load firmware file"));
        startButton->setEnabled(true);
        bl.ClosePort();
        return;
    }

    if (bl.GetPortOpenStatus()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bl.CreateRxTxThread();
        last_progress = 0.0f;
        bl.SendCommand(READ_BOOT_INFO, CommandTimings::ReadBootInfo.tries, CommandTimings::ReadBootInfo.delayMs);
    } else {
        status = RUN_PORT_NOT_OPEN;
        lbS->setText(tr("Unable to open the 6234 port"));
        startButton->setEnabled(true);
    }
}

void Ostrelin::updatePercent()
{
    if (!pB || !lbS || !startButton)
        return;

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
    case RUN_WAITING:
        lbS->setText(tr("Waiting to connect to the device"));
        break;
    case RUN_ERASING:
        lbS->setText(tr("Connected, Erasing flash..."));
        break;
    case RUN_ERASED:
        lbS->setText(tr("Flash Erased. Programming flash..."));
        break;
    case RUN_PROGRAMMING:
        lbS->setText(tr("Programming flash..."));
        break;
    case RUN_VERIFYING:
        lbS->setText(tr("Verifying flash..."));
        break;
    case RUN_COMPLETED:
        pB->setValue(100);
        lbS->setText(tr("Firmware upgrade compleded. Power cycle the system"));
        EndRun();
        break;
    default:
        break;
    }
}
