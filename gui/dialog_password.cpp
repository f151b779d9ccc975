/*
 * Shows one password field in a window that stays on top and keeps its text on OK only, so any
 * other button leaves the result untouched.
 */
#include "dialog_password.h"

#include <QPushButton>

#include "ui_dialog_password.h"

Dialog_password::Dialog_password(QWidget* parent)
    : QDialog(parent), ui(new Ui_Dialog_password) {
  ui->setupUi(this);
  setWindowFlags(Qt::WindowStaysOnTopHint);
  ui->lineEdit->setFocus();
}

Dialog_password::~Dialog_password() { delete ui; }

void Dialog_password::on_buttonBox_clicked(QAbstractButton* button) {
  if (button != ui->buttonBox->button(QDialogButtonBox::Ok)) return;
  password = ui->lineEdit->text();
}
