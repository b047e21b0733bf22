#pragma once

#include <QMainWindow>

#include <memory>

namespace Ui { class Ostrelin; }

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

private slots:
    void on_pushButton_2_clicked();
    void on_startButton_clicked();
    void updatePercent();

private:
    std::unique_ptr<Ui::Ostrelin> ui;
};
