#pragma once

#include <QByteArray>
#include <QMainWindow>

#include <memory>
#include <string>

class QCloseEvent;

namespace Ui {
class Ostrelin;
}

// The upgrade window: firmware path with a browse button, the board's
// address, Start, a progress bar and a status line. Start runs a whole
// upgrade on the engine's worker; a 100 ms refresh shows how it goes.
class Ostrelin : public QMainWindow
{
    Q_OBJECT

public:
    explicit Ostrelin(QWidget *parent = nullptr);
    // Ends a run still going: the worker is stopped and the port closed.
    ~Ostrelin() override;

    // Puts a firmware file's name, as the bytes the system gave it (a command-line
    // argument), into the File field. While the field still shows that name, Start
    // hands these very bytes to the HEX manager: a name that is not valid in the
    // locale's encoding does not survive the trip through the field's text.
    void setFirmwareFile(const QByteArray &path);

protected:
    // Asks before a running upgrade is abandoned; No keeps the run and the window.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pushButton_2_clicked();
    void on_startButton_clicked();
    void updatePercent();

private:
    QByteArray fileToLoad(const QString &shown) const;
    // `unrecognised`: no format could be told from the content (a raw binary, perhaps).
    void refuseFile(std::string reason, bool unrecognised);

    std::unique_ptr<Ui::Ostrelin> ui;
    QByteArray givenFile; // set by setFirmwareFile
};
