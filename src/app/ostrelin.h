#pragma once

#include <QMainWindow>

#include <memory>

namespace Ui { class Ostrelin; }

// The upgrade window: firmware path with a browse button, the board's
// address, Start, a progress bar and a status line.
class Ostrelin : public QMainWindow
{
    Q_OBJECT

public:
    explicit Ostrelin(QWidget *parent = nullptr);
    ~Ostrelin() override;

private slots:
    void on_pushButton_2_clicked();

private:
    std::unique_ptr<Ui::Ostrelin> ui;
};
