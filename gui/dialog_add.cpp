#include "dialog_add.h"

#include <QPushButton>

#include "ui_dialog_add.h"

Dialog_Add::Dialog_Add(QWidget* parent) : QDialog(parent), ui(new Ui_Dialog_Add) {
  ui->setupUi(this);
  setWindowFlags(Qt::WindowStaysOnTopHint);
}

Dialog_Add::~Dialog_Add() { delete ui; }

void Dialog_Add::on_buttonBox_clicked(QAbstractButton* button) {
  // The box reports the click before it accepts, so the values are in place
  // when exec() returns.
  if (button != ui->buttonBox->button(QDialogButtonBox::Ok)) return;
  host = ui->textEdit->toPlainText();
  port = ui->spinBox->value();
}
