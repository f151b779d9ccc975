// dialog_Find is the server search window of the "Remote USB Devices" tab. It
// asks the main window, through its three signals, to search and to add ports.
#pragma once

#include <QDialog>
#include <QString>

class Ui_dialog_Find;

class dialog_Find : public QDialog {
  Q_OBJECT

 public:
  explicit dialog_Find(QWidget* parent = nullptr);
  ~dialog_Find() override;

 signals:
  void SendCMD();
  void SendDATA(QString host);
  void AddDev(QString dev);

 private:
  Ui_dialog_Find* ui;
};
