// dialog_Find is the server search window of the "Remote USB Devices" tab. It
// asks the main window, through its three signals, to search and to add ports;
// the main window fills `model` with the ports that were found.
#pragma once

#include <QDialog>
#include <QString>

class QStandardItemModel;
class Ui_dialog_Find;

class dialog_Find : public QDialog {
  Q_OBJECT

 public:
  explicit dialog_Find(QWidget* parent = nullptr);
  ~dialog_Find() override;

  // Expands every row of the tree of found ports.
  void expandTree();

  // The found ports, host rows > hub rows > device rows; owned by the dialog.
  QStandardItemModel* model;

 signals:
  void SendCMD();
  void SendDATA(QString host);
  void AddDev(QString dev);

 private slots:
  void on_pushButton_close_clicked();
  void on_pushButton_findall_clicked();
  void on__find_clicked();
  void on_pushButton_add_clicked();

 private:
  // Removes every found port; the headers stay.
  void clearTree();

  Ui_dialog_Find* ui;
};
