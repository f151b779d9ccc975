// Dialog_change_description asks for a new description of a shared local
// device; the text the user confirmed with Ok is left in `des`.
#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class Ui_Dialog_change_description;

class Dialog_change_description : public QDialog {
  Q_OBJECT

 public:
  explicit Dialog_change_description(QWidget* parent = nullptr);
  ~Dialog_change_description() override;

  // Shows `text` selected, so that typing replaces it.
  void Setdes(QString text);

  QString des;

 private slots:
  void on_buttonBox_clicked(QAbstractButton* button);

 private:
  Ui_Dialog_change_description* ui;
};
