// Dialog_password asks for the password of a remote port that requires one.
// The text is kept in `password` when OK is clicked and shown or logged nowhere.
#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class Ui_Dialog_password;

class Dialog_password : public QDialog {
  Q_OBJECT

 public:
  explicit Dialog_password(QWidget* parent = nullptr);
  ~Dialog_password() override;

  QString password;

 private slots:
  void on_buttonBox_clicked(QAbstractButton* button);

 private:
  Ui_Dialog_password* ui;
};
