#include "dialog_find.h"

#include "ui_dialog_find.h"

dialog_Find::dialog_Find(QWidget* parent)
    : QDialog(parent), ui(new Ui_dialog_Find) {
  ui->setupUi(this);
  setWindowFlags(Qt::WindowStaysOnTopHint);
}

dialog_Find::~dialog_Find() { delete ui; }
