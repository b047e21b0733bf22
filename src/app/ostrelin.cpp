#include "ostrelin.h"
#include "ui_ostrelin.h"

#include <QFileDialog>
#include <QLineEdit>

Ostrelin::Ostrelin(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::Ostrelin>())
{
    ui->setupUi(this);
}

Ostrelin::~Ostrelin() = default;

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
