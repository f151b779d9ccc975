// The window's dialogs as they open: at the size of their form under the
// desktop's default font (Sans Serif at 9 points), and with every label's
// text whole under that font and under larger ones, where the layout grows
// instead of cutting a text.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <memory>

#include "dialog_add.h"
#include "dialog_change_description.h"
#include "dialog_find.h"
#include "dialog_password.h"
#include "dialog_share.h"

namespace {

std::unique_ptr<QDialog> makeDialog(const QString& name) {
  if (name == "password") return std::make_unique<Dialog_password>();
  if (name == "description") return std::make_unique<Dialog_change_description>();
  if (name == "share") return std::make_unique<Dialog_share>();
  if (name == "add") return std::make_unique<Dialog_Add>();
  if (name == "find") return std::make_unique<dialog_Find>();
  qFatal("no dialog %s", qPrintable(name));
}

const QStringList kDialogs = {"password", "description", "share", "add", "find"};

// The labels of `dialog` whose text does not fit their width, as
// "name 'text' needs N, has M".
QStringList cutLabels(const QDialog& dialog) {
  QStringList cut;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->sizeHint().width() <= label->width()) continue;
    cut << QString("%1 '%2' needs %3, has %4")
               .arg(label->objectName(), label->text())
               .arg(label->sizeHint().width())
               .arg(label->width());
  }
  return cut;
}

}  // namespace

class DialogLayoutTest : public QObject {
  Q_OBJECT

 private:
  QFont platformFont_;

 private slots:
  void initTestCase() { platformFont_ = QApplication::font(); }
  void cleanup() { QApplication::setFont(platformFont_); }

  void opensAtTheSizeOfItsForm_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QSize>("size");
    QTest::newRow("password") << "password" << QSize(184, 80);
    QTest::newRow("description") << "description" << QSize(268, 97);
    QTest::newRow("share") << "share" << QSize(400, 480);
    QTest::newRow("add") << "add" << QSize(222, 114);
    QTest::newRow("find") << "find" << QSize(640, 300);
  }

  void opensAtTheSizeOfItsForm() {
    QFETCH(QString, dialog);
    QFETCH(QSize, size);
    QApplication::setFont(QFont("Sans Serif", 9));
    std::unique_ptr<QDialog> shown = makeDialog(dialog);
    shown->show();
    QCOMPARE(shown->size(), size);
    QCOMPARE(cutLabels(*shown), QStringList());
  }

  void labelsAreWholeInLargerFonts_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("points");  // 0: the platform's own font
    for (const QString& dialog : kDialogs) {
      QTest::addRow("%s, platform font", qPrintable(dialog)) << dialog << 0;
      QTest::addRow("%s, 14 pt", qPrintable(dialog)) << dialog << 14;
    }
  }

  void labelsAreWholeInLargerFonts() {
    QFETCH(QString, dialog);
    QFETCH(int, points);
    if (points) QApplication::setFont(QFont("Sans Serif", points));
    std::unique_ptr<QDialog> shown = makeDialog(dialog);
    shown->show();
    QCOMPARE(cutLabels(*shown), QStringList());
  }

  // The share dialog's host and port fields, and its two password fields,
  // start at one edge whatever width their labels need.
  void shareFieldsLineUp_data() {
    QTest::addColumn<int>("points");
    for (int points : {9, 14}) QTest::addRow("%d pt", points) << points;
  }

  void shareFieldsLineUp() {
    QFETCH(int, points);
    QApplication::setFont(QFont("Sans Serif", points));
    Dialog_share dialog;
    dialog.show();
    QCOMPARE(dialog.findChild<QLineEdit*>("lineEdit_host")->x(),
             dialog.findChild<QSpinBox*>("spinBox_port")->x());
    QCOMPARE(dialog.findChild<QLineEdit*>("lineEdit_pass")->x(),
             dialog.findChild<QLineEdit*>("lineEdit_pass2")->x());
  }
};

QTEST_MAIN(DialogLayoutTest)
#include "dialog_layout_test.moc"
