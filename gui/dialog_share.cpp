/*
 * Turns the descriptor data and present sharing settings of one device into a filled form, and the
 * confirmed form back into a Device. The caller runs setDevInfo() first, because the device name
 * it stores goes into the request, then exec(), then getDevice(). The request is built in the OK
 * slot, and that slot accepts the dialog only when the two password fields agree or no password is
 * asked for.
 */
#include "dialog_share.h"

#include <QLabel>
#include <QMessageBox>

#include <algorithm>
#include <initializer_list>

#include "ui_dialog_share.h"

namespace {

// Pads to four hex digits: 1133 is 0x46d and becomes "0x046d". Wider values are not cut.
QString hexNumber(int value) {
  return QStringLiteral("0x%1").arg(value, 4, 16, QChar('0'));
}

// Zero numbers and empty strings count as unknown and get no line, so the text holds just what the
// device reported.
QString informationText(const DeviceInfo& info) {
  QString text;
  if (info.vendor_id != 0) text += "Vendor ID: " + hexNumber(info.vendor_id);
  if (info.product_id != 0) text += "\nProduct ID: " + hexNumber(info.product_id);
  if (info.bcd_device != 0) text += "\nBCDDevice: " + hexNumber(info.bcd_device);
  if (!info.product.empty())
    text += "\nProduct: " + QString::fromStdString(info.product);
  if (!info.manufacturer.empty())
    text += "\nManufacturer: " + QString::fromStdString(info.manufacturer);
  if (!info.serial.empty())
    text += "\nSerial: " + QString::fromStdString(info.serial) + "\n";
  return text;
}

// The form fixes the widths of the labels of rows one above the other, so
// that the fields after them line up. A font in which a text is wider than
// that widens them all to it: the text stays whole and the fields in line.
void lineUp(std::initializer_list<QLabel*> labels) {
  int width = 0;
  // The form's fixed width is also the label's minimum width, so it acts as the lower bound. With
  // form widths of 80 and texts needing 70 and 95, both labels end up 95 wide.
  for (QLabel* label : labels)
    width = std::max({width, label->minimumWidth(), label->sizeHint().width()});
  for (QLabel* label : labels) label->setFixedWidth(width);
}

}  // namespace

Dialog_share::Dialog_share(QWidget* parent)
    : QDialog(parent), ui(new Ui_Dialog_share) {
  ui->setupUi(this);
  lineUp({ui->label_3, ui->label_4});
  lineUp({ui->label_5, ui->label_6});
  setWindowFlags(Qt::WindowStaysOnTopHint);
}

Dialog_share::~Dialog_share() { delete ui; }

void Dialog_share::setDevInfo(DeviceInfo& info, QString devname, int port,
                              Device& current) {
  devInfo = info;
  ui->plainTextEdit_info->setPlainText(informationText(devInfo));
  // An empty text form means the device has no sharing settings, and then only the suggested port
  // is filled in.
  if (!current.asString(false).empty()) {
    if (!current.reverse_host().empty())
      ui->lineEdit_host->setText(QString::fromStdString(current.reverse_host()));
    ui->spinBox_port->setValue(current.port());
    if (current.authorization()) {
      ui->checkBox_auth->setChecked(true);
      ui->lineEdit_pass->setEnabled(true);
      ui->lineEdit_pass2->setEnabled(true);
      // Devices that come from the daemon never carry one, so this fills
      // nothing for a device already shared.
      if (current.hasPassword()) {
        ui->lineEdit_pass->setText(QString::fromStdString(current.password()));
        ui->lineEdit_pass2->setText(QString::fromStdString(current.password()));
      }
    }
    if (current.compression()) ui->checkBox_compression->setChecked(true);
    if (current.encryption()) ui->checkBox_encryption->setChecked(true);
    if (!current.devicenick().empty())
      ui->lineEdit_description->setText(QString::fromStdString(current.devicenick()));
  } else {
    ui->spinBox_port->setValue(port);
  }
  devName = devname;
}

Device Dialog_share::getDevice() { return device; }

void Dialog_share::on_checkBox_auth_stateChanged(int arg1) {
  // The password fields follow a definite on or off; the in-between state leaves them as they are.
  if (arg1 == Qt::PartiallyChecked) return;
  const bool enabled = arg1 == Qt::Checked;
  ui->lineEdit_pass->setEnabled(enabled);
  ui->lineEdit_pass2->setEnabled(enabled);
}

void Dialog_share::on_buttonBox_accepted() {
  const QString host = ui->lineEdit_host->text();
  const auto port = static_cast<unsigned short>(ui->spinBox_port->value());
  // The request starts from a new Device on each confirmation, so options from an earlier failed
  // try cannot linger in it.
  device = Device(host.isEmpty() ? std::string() : host.toStdString(), port,
                  devName.toStdString());
  const QString password = ui->lineEdit_pass->text();
  if (ui->checkBox_auth->isChecked() && !password.isEmpty()) {
    if (password != ui->lineEdit_pass2->text()) {
      QMessageBox box;
      box.setText(tr("Passwords do not match!"));
      box.setWindowTitle(tr("Authorization password Error"));
      box.setStandardButtons(QMessageBox::Ok);
      box.exec();
      // Returning before accept() means this slot does not end the dialog, and the user can
      // correct the entries.
      return;
    }
    device.setPassword(password.toStdString());
  }
  if (ui->checkBox_compression->isChecked()) device.setCompression(true);
  if (ui->checkBox_encryption->isChecked()) device.setEncryption(true);
  const QString description = ui->lineEdit_description->text();
  if (!description.isEmpty()) device.setDeviceNick(description.toStdString());
  // Comes last because the caller fetches the device as soon as exec() returns Accepted.
  accept();
}
