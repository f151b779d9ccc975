// Dialog_Add asks for the host and TCP port of a remote port to add by hand.
// What was typed is kept in `host` and `port` when OK is clicked.
#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class Ui_Dialog_Add;

class Dialog_Add : public QDialog {
  Q_OBJECT

 public:
  explicit Dialog_Add(QWidget* parent = nullptr);
  ~Dialog_Add() override;

  QString host;
  int port = 0;

 private slots:
  void on_buttonBox_clicked(QAbstractButton* button);

 private:
  Ui_Dialog_Add* ui;
};
