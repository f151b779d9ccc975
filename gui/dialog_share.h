// Dialog_share asks for the sharing options of one local USB device (TCP port,
// reverse host, compression, encryption, password, description) and hands
// back the share request as a Device; it never talks to the daemon itself.
#pragma once

#include <QDialog>
#include <QString>

#include "device_data.h"

class Ui_Dialog_share;

class Dialog_share : public QDialog {
  Q_OBJECT

 public:
  explicit Dialog_share(QWidget* parent = nullptr);
  ~Dialog_share() override;

  // Fills the dialog before exec(): the device's descriptor data, its row
  // key (kernel device name), the port to suggest when `current` has no
  // sharing settings, and its current sharing settings (an empty Device when
  // it has none).
  void setDevInfo(DeviceInfo& info, QString devname, int port, Device& current);
  // The request built by the last confirmation that passed the checks.
  Device getDevice();

 private slots:
  void on_checkBox_auth_stateChanged(int arg1);
  void on_buttonBox_accepted();

 private:
  DeviceInfo devInfo;
  Device device;
  QString devName;
  Ui_Dialog_share* ui;
};
