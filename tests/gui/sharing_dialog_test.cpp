// The share dialog and the description dialog on their own: the form the
// user meets, the information text, the options filled in from a device's
// sharing settings, the password check and the request a confirmation builds.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>

#include "device_data.h"
#include "dialog_change_description.h"
#include "dialog_share.h"
#include "sharing_modal_driver.h"

namespace {

// findChild searches the whole widget tree and matches both type and object name. A miss aborts
// the test program through qFatal, so callers can use the result without a null check, and a
// renamed widget or one of another type is reported by name.
template <typename T>
T* child(QWidget* dialog, const char* name) {
  T* widget = dialog->findChild<T*>(name);
  if (!widget) qFatal("no %s in the dialog", name);
  return widget;
}

// The options the dialog shows, in one line:
// "host|port|comp enc|auth pass-enabled pass2-enabled|pass|pass2|description".
QString optionsShown(QWidget* dialog) {
  // isChecked() is also true for a partially checked box, so that state reads as "on".
  auto check = [&](const char* name) {
    return child<QCheckBox>(dialog, name)->isChecked() ? QString("on") : QString("off");
  };
  auto enabled = [&](const char* name) {
    return child<QLineEdit>(dialog, name)->isEnabled() ? QString("enabled")
                                                       : QString("disabled");
  };
  // Empty fields keep their separators, so a position in the line always means the same field. A
  // form with port 1025 and nothing else set gives "|1025|off off|off disabled disabled|||": the
  // first bar follows the empty host, and the last three surround the empty password, retype and
  // description.
  return QStringList{child<QLineEdit>(dialog, "lineEdit_host")->text(),
                     QString::number(child<QSpinBox>(dialog, "spinBox_port")->value()),
                     check("checkBox_compression") + ' ' + check("checkBox_encryption"),
                     check("checkBox_auth") + ' ' + enabled("lineEdit_pass") + ' ' +
                         enabled("lineEdit_pass2"),
                     child<QLineEdit>(dialog, "lineEdit_pass")->text(),
                     child<QLineEdit>(dialog, "lineEdit_pass2")->text(),
                     child<QLineEdit>(dialog, "lineEdit_description")->text()}
      .join('|');
}

// A request as its device text, followed by " password=..." when it has one.
QString requestOf(const Device& device) {
  // The password goes in a suffix of its own, and only if the device has one. A row can thus
  // expect ",auth password=Secret" and check the authorization option and the password in one
  // comparison.
  QString text = QString::fromStdString(device.asString(false));
  if (device.hasPassword())
    text += " password=" + QString::fromStdString(device.password());
  return text;
}

// The sharing settings given to setDevInfo, in a short form: "none", or
// "host:port" followed by any of " auth", " pass=P", " comp", " enc",
// " nick=N" (the nick is the rest of the line).
Device settings(const QString& form) {
  if (form == "none") return Device();
  // The port is what follows the last colon and the host is everything before it. "desk.lan:4000"
  // gives host "desk.lan" and port 4000; ":4000" gives an empty host, which is the form for a
  // plain share.
  const QString identity = form.section(' ', 0, 0);
  Device device(identity.section(':', 0, -2).toStdString(),
                static_cast<unsigned short>(identity.section(':', -1).toInt()), "1-1.2");
  // Options start at the second word. Empty parts are skipped, so a run of blanks counts as one
  // separator, also inside a nick.
  const QStringList words = form.section(' ', 1).split(' ', Qt::SkipEmptyParts);
  for (int i = 0; i < words.size(); ++i) {
    const QString& word = words[i];
    if (word == "auth") device.setAuthorization(true);
    if (word.startsWith("pass=")) device.setPassword(word.mid(5).toStdString());
    if (word == "comp") device.setCompression(true);
    if (word == "enc") device.setEncryption(true);
    // Joins this word with the ones after it and cuts off the five characters of "nick=". With
    // "comp enc nick=office printer" the match is at index 2, the join gives "nick=office printer"
    // and the nick becomes "office printer". The nick therefore has to come last.
    if (word.startsWith("nick="))
      device.setDeviceNick(words.mid(i).join(' ').mid(5).toStdString());
  }
  return device;
}

// Device details for the tests that look only at the options or the request. The information text
// is checked with its own rows.
DeviceInfo someInfo() {
  DeviceInfo info;
  info.vendor_id = 0x046d;
  info.product_id = 0xc52b;
  info.product = "Receiver";
  return info;
}

}  // namespace

// Each test slot builds its own dialog, so no form state passes from one test or row to the next.
// A slot ending in _data fills the table for the slot of the same name, which runs once per row
// and reads the columns with QFETCH; column names and types have to agree between the two.
class SharingDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Reads the form before setDevInfo is called, so these are the dialog's own defaults. The
  // default port is 1025, one above the minimum of 1024.
  void shareFormAsTheUserMeetsIt() {
    Dialog_share dialog;
    QCOMPARE(dialog.objectName(), QString("Dialog_share"));
    QCOMPARE(dialog.windowTitle(), QString("Share USB device"));
    QCOMPARE(dialog.size(), QSize(400, 480));
    // Its own flags replaced the dialog's: a plain top-level window on top.
    QCOMPARE(dialog.windowType(), Qt::Window);
    // windowType() masks out the hints, so the comparison above says nothing about staying on top
    // and the flag needs its own check.
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(child<QPlainTextEdit>(&dialog, "plainTextEdit_info")->isReadOnly());
    auto* port = child<QSpinBox>(&dialog, "spinBox_port");
    QCOMPARE(port->minimum(), 1024);
    QCOMPARE(port->maximum(), 65535);
    QCOMPARE(optionsShown(&dialog), QString("|1025|off off|off disabled disabled|||"));
    for (const char* name : {"lineEdit_pass", "lineEdit_pass2"})
      QCOMPARE(child<QLineEdit>(&dialog, name)->echoMode(), QLineEdit::Password);
    QVERIFY(!child<QLineEdit>(&dialog, "lineEdit_pass")->dragEnabled());
    QCOMPARE(child<QCheckBox>(&dialog, "checkBox_auth")->text(),
             QString("Enable authorization"));
    QVERIFY(child<QCheckBox>(&dialog, "checkBox_auth")->font().bold());
    auto* buttons = child<QDialogButtonBox>(&dialog, "buttonBox");
    QCOMPARE(buttons->standardButtons(),
             QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  }

  // A number that is zero or a string that is empty leaves out its whole line. The rows also pin
  // where line breaks go: every line but the vendor's brings its own break in front, and the
  // serial adds one behind.
  void informationText_data() {
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("strings");  // product|manufacturer|serial
    QTest::addColumn<QString>("text");
    QTest::newRow("all zero and empty") << 0 << 0 << 0 << "||" << "";
    // With no vendor line before it, the product line's own break becomes the first character of
    // the text.
    QTest::newRow("no vendor: leading line break")
        << 0 << 0x5678 << 0 << "||" << "\nProduct ID: 0x5678";
    QTest::newRow("serial: trailing line break")
        << 0 << 0 << 0 << "||4C53" << "\nSerial: 4C53\n";
    // Four hex digits are a minimum width, not a limit: 0xab becomes 0x00ab, while the five digits
    // of 0x12345 are all kept.
    QTest::newRow("padded to four digits, longer shown whole")
        << 0x1 << 0xab << 0x12345 << "||"
        << "Vendor ID: 0x0001\nProduct ID: 0x00ab\nBCDDevice: 0x12345";
    // The accented letter makes this row also check that the product name is read back as UTF-8.
    QTest::newRow("everything")
        << 0x046d << 0xc52b << 0x1211 << QString::fromUtf8("Récepteur|Acme|S1")
        << QString::fromUtf8(
               "Vendor ID: 0x046d\nProduct ID: 0xc52b\nBCDDevice: 0x1211\n"
               "Product: Récepteur\nManufacturer: Acme\nSerial: S1\n");
  }

  void informationText() {
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(int, release);
    QFETCH(QString, strings);
    QFETCH(QString, text);
    DeviceInfo info;
    info.vendor_id = vendor;
    info.product_id = product;
    info.bcd_device = release;
    info.product = strings.section('|', 0, 0).toStdString();
    info.manufacturer = strings.section('|', 1, 1).toStdString();
    info.serial = strings.section('|', 2, 2).toStdString();
    // A default-constructed Device stands for a device without sharing settings, the same value
    // settings("none") returns.
    Device none;
    Dialog_share dialog;
    dialog.setDevInfo(info, "1-1.2", 20000, none);
    QCOMPARE(child<QPlainTextEdit>(&dialog, "plainTextEdit_info")->toPlainText(), text);
  }

  void optionsFilledIn_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("suggested");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no settings: suggested port, defaults")
        << "none" << 23456 << "|23456|off off|off disabled disabled|||";
    // The port field accepts 1024 to 65535, so a suggestion outside that range ends at the nearer
    // limit: 80 becomes 1024, and 70000 in the next row becomes 65535.
    QTest::newRow("suggested port below the range")
        << "none" << 80 << "|1024|off off|off disabled disabled|||";
    QTest::newRow("suggested port above the range")
        << "none" << 70000 << "|65535|off off|off disabled disabled|||";
    // Existing settings win over the suggestion: 3240 is shown although 23456 is passed in.
    QTest::newRow("plain share: its port, not the suggested one")
        << ":3240" << 23456 << "|3240|off off|off disabled disabled|||";
    QTest::newRow("every option")
        << "desk.lan:4000 comp enc nick=office printer" << 23456
        << "desk.lan|4000|on on|off disabled disabled|||office printer";
    // The form has no "auth" word: a password alone is enough for the box to be checked, and it
    // fills both password fields.
    QTest::newRow("authorization with a password set here")
        << ":4000 pass=Secret" << 23456 << "|4000|off off|on enabled enabled|Secret|Secret|";
    // What the daemon reports: authorization, never the password.
    QTest::newRow("authorization as the daemon reports it")
        << ":4000 auth" << 23456 << "|4000|off off|on enabled enabled|||";
  }

  void optionsFilledIn() {
    QFETCH(QString, current);
    QFETCH(int, suggested);
    QFETCH(QString, shown);
    Device device = settings(current);
    DeviceInfo info = someInfo();
    Dialog_share dialog;
    dialog.setDevInfo(info, "1-1.2", suggested, device);
    QCOMPARE(optionsShown(&dialog), shown);
  }

  // Follows the box through partially checked and unchecked. Only the enabled state of the two
  // password fields may change; their text stays, so checking the box again would bring the user's
  // password back into use.
  void authorizationBoxOnlyEnablesThePasswordFields() {
    Device device = settings(":4000 pass=Secret");
    DeviceInfo info = someInfo();
    Dialog_share dialog;
    dialog.setDevInfo(info, "1-1.2", 20000, device);
    auto* auth = child<QCheckBox>(&dialog, "checkBox_auth");
    auth->setTristate(true);
    // A partially checked box counts as checked, so the fields have to stay enabled.
    auth->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(optionsShown(&dialog), QString("|4000|off off|on enabled enabled|Secret|Secret|"));
    auth->setCheckState(Qt::Unchecked);
    QCOMPARE(optionsShown(&dialog),
             QString("|4000|off off|off disabled disabled|Secret|Secret|"));

    // Unchecked, the kept password is not part of the request.
    dialog.show();
    clickButton(&dialog, QDialogButtonBox::Ok);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(requestOf(dialog.getDevice()), QString("local:1-1.2@4000"));
  }

  // Port 21000 in the requests is the suggested port that confirming() passes to setDevInfo. Rows
  // with an empty request are the ones in which the password check must refuse.
  void confirming_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("retyped");
    QTest::addColumn<QString>("options");  // any of "comp", "enc", "nick=..."
    QTest::addColumn<QString>("request");  // empty: the dialog stays open
    QTest::newRow("nothing set")
        << "" << false << "" << "" << "" << "local:1-1.2@21000";
    // The request has its own option order, encryption before compression, whatever the order in
    // this column. Blanks around the nick are kept and written as %20, so " office " becomes
    // "%20office%20".
    QTest::newRow("reverse host and every option")
        << "desk.lan" << false << "" << "" << "comp enc nick= office "
        << "local:1-1.2@desk.lan:21000,enc,comp,nick=%20office%20";
    QTest::newRow("passwords match")
        << "" << true << "Secret" << "Secret" << ""
        << "local:1-1.2@21000,auth password=Secret";
    QTest::newRow("passwords differ") << "" << true << "Secret" << "Other" << "" << "";
    QTest::newRow("passwords differ in case only")
        << "" << true << "Secret" << "secret" << "" << "";
    QTest::newRow("password with a trailing blank differs")
        << "" << true << "Secret" << "Secret " << "" << "";
    // Authorization without a password is dropped from the request: there is no ",auth" although
    // the box is checked.
    QTest::newRow("authorization with both fields empty")
        << "" << true << "" << "" << "" << "local:1-1.2@21000";
    // An empty first field decides the matter. The retype field is then not held against it, so ""
    // and "Secret" do not count as a mismatch.
    QTest::newRow("authorization with only the retype field filled")
        << "" << true << "" << "Secret" << "" << "local:1-1.2@21000";
    // The fields differ, but with the box unchecked they are neither compared nor sent.
    QTest::newRow("passwords without authorization")
        << "" << false << "Secret" << "Other" << "" << "local:1-1.2@21000";
  }

  // A mismatch shows its box; the dialog stays open with the user's entries
  // and is then cancelled.
  void confirming() {
    QFETCH(QString, host);
    QFETCH(bool, auth);
    QFETCH(QString, password);
    QFETCH(QString, retyped);
    QFETCH(QString, options);
    QFETCH(QString, request);
    Device none;
    DeviceInfo info = someInfo();
    Dialog_share dialog;
    dialog.setDevInfo(info, "1-1.2", 21000, none);
    child<QLineEdit>(&dialog, "lineEdit_host")->setText(host);
    child<QCheckBox>(&dialog, "checkBox_auth")->setChecked(auth);
    // setText also works on a disabled field, which lets the rows without authorization fill in
    // passwords.
    child<QLineEdit>(&dialog, "lineEdit_pass")->setText(password);
    child<QLineEdit>(&dialog, "lineEdit_pass2")->setText(retyped);
    child<QCheckBox>(&dialog, "checkBox_compression")->setChecked(options.contains("comp"));
    child<QCheckBox>(&dialog, "checkBox_encryption")->setChecked(options.contains("enc"));
    // Takes everything after "nick=" to the end, blanks included, so the nick has to be the last
    // option in a row.
    if (options.contains("nick="))
      child<QLineEdit>(&dialog, "lineEdit_description")
          ->setText(options.mid(options.indexOf("nick=") + 5));
    // Taken before the click, to show later that a refused confirmation left each entry as it was.
    const QString entries = optionsShown(&dialog);

    QStringList boxes;
    SharingModalDriver user;
    // Only the rows that must be refused expect a message box, and the handler is in place before
    // the click that raises it.
    if (request.isEmpty())
      user.expect("QMessageBox", [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // Title, text and number of buttons go into one string, so a single comparison covers all
        // three.
        boxes << box->windowTitle() + ": " + box->text() +
                     QString(" (%1 button)").arg(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
      });
    // Once the box has gone the dialog is the modal widget again; it is the
    // test's to drive.
    user.ignore(&dialog);
    // open() returns at once, unlike exec(), so the test itself can go on to press the buttons.
    dialog.open();
    clickButton(&dialog, QDialogButtonBox::Ok);
    // Keeps processing events while it waits, which gives a pending box the chance to be handled.
    QTRY_VERIFY(user.done());
    QCOMPARE(user.unexpected(), QStringList());

    if (request.isEmpty()) {
      // Comparing the whole list also shows that the box came up exactly once.
      QCOMPARE(boxes, QStringList{"Authorization password Error: Passwords do not "
                                  "match! (1 button)"});
      QVERIFY(dialog.isVisible());
      QCOMPARE(optionsShown(&dialog), entries);
      clickButton(&dialog, QDialogButtonBox::Cancel);
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
    } else {
      QVERIFY(!dialog.isVisible());
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(requestOf(dialog.getDevice()), request);
    }
  }

  // Every confirmation builds the request afresh from the form.
  void secondConfirmationRebuildsTheRequest() {
    Device none;
    DeviceInfo info = someInfo();
    Dialog_share dialog;
    dialog.setDevInfo(info, "1-1.2", 21000, none);
    child<QCheckBox>(&dialog, "checkBox_auth")->setChecked(true);
    child<QLineEdit>(&dialog, "lineEdit_pass")->setText("Secret");
    child<QLineEdit>(&dialog, "lineEdit_pass2")->setText("Typo");
    // Compression is on for the refused click and off for the accepted one. If anything of the
    // first attempt were kept, ",comp" would show up in the final request.
    child<QCheckBox>(&dialog, "checkBox_compression")->setChecked(true);
    SharingModalDriver user;
    user.expect("QMessageBox", [](QWidget* widget) {
      qobject_cast<QMessageBox*>(widget)->button(QMessageBox::Ok)->click();
    });
    // Once the box has gone the dialog is the modal widget again; it is the
    // test's to drive.
    user.ignore(&dialog);
    dialog.open();
    clickButton(&dialog, QDialogButtonBox::Ok);
    QTRY_VERIFY(user.done());
    QVERIFY(dialog.isVisible());
    child<QLineEdit>(&dialog, "lineEdit_pass2")->setText("Secret");
    child<QCheckBox>(&dialog, "checkBox_compression")->setChecked(false);
    clickButton(&dialog, QDialogButtonBox::Ok);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(requestOf(dialog.getDevice()), QString("local:1-1.2@21000,auth password=Secret"));
    // Checked last, so that it covers both clicks: the second, with matching passwords, must not
    // bring up another box.
    QCOMPARE(user.unexpected(), QStringList());
  }

  void descriptionFormAsTheUserMeetsIt() {
    Dialog_change_description dialog;
    QCOMPARE(dialog.objectName(), QString("Dialog_change_description"));
    QCOMPARE(dialog.windowTitle(), QString("Change device description"));
    QCOMPARE(dialog.size(), QSize(268, 97));
    // Its own flags replaced the dialog's: a plain top-level window on top.
    QCOMPARE(dialog.windowType(), Qt::Window);
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The value des has before any confirmation; the Cancel row further down relies on it.
    QCOMPARE(dialog.des, QString("temp"));
    dialog.Setdes("office printer");
    auto* line = child<QLineEdit>(&dialog, "lineEdit");
    QCOMPARE(line->text(), QString("office printer"));
    // The whole text is selected, so the user's first keystroke replaces the old description.
    QCOMPARE(line->selectedText(), QString("office printer"));
  }

  void descriptionTakenOnlyWithOk_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("des");
    QTest::newRow("Ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted) << "new text";
    // Cancel leaves des at its initial "temp", not at the "old" given to Setdes: that call fills
    // only the line edit, and des changes on Ok alone.
    QTest::newRow("Cancel")
        << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected) << "temp";
  }

  void descriptionTakenOnlyWithOk() {
    QFETCH(int, button);
    QFETCH(int, result);
    QFETCH(QString, des);
    Dialog_change_description dialog;
    // "old", "new text" and "temp" all differ, so the final value of des tells which source it
    // came from.
    dialog.Setdes("old");
    dialog.open();
    child<QLineEdit>(&dialog, "lineEdit")->setText("new text");
    clickButton(&dialog, button);
    QCOMPARE(dialog.result(), result);
    QCOMPARE(dialog.des, des);
  }
};

// Provides main() and runs the slots. The class with Q_OBJECT lives in a source file, so its moc
// output has to be included here, after the class definition.
QTEST_MAIN(SharingDialogTest)
#include "sharing_dialog_test.moc"
