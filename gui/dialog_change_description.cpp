/*
 * Prompts for one line of text: the caller presets it with Setdes, runs the dialog and then reads
 * `des`.
 */
#include "dialog_change_description.h"

#include <QPushButton>

#include "ui_dialog_change_description.h"

Dialog_change_description::Dialog_change_description(QWidget* parent)
    : QDialog(parent), des(QStringLiteral("temp")), ui(new Ui_Dialog_change_description) {
  ui->setupUi(this);
  setWindowFlags(Qt::WindowStaysOnTopHint);
}

Dialog_change_description::~Dialog_change_description() { delete ui; }

void Dialog_change_description::Setdes(QString text) {
  ui->lineEdit->setText(text);
  ui->lineEdit->selectAll();
}

// The box emits clicked before accepted, so `des` is set when exec() returns.
void Dialog_change_description::on_buttonBox_clicked(QAbstractButton* button) {
  // Other buttons leave `des` alone; Setdes does not touch it either, so after a cancel it can
  // still be "temp".
  if (button == ui->buttonBox->button(QDialogButtonBox::Ok)) des = ui->lineEdit->text();
}
