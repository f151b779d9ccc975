// The server search: the slots that findDialog's signals reach, and the
// discovery events that fill its tree. foundServers keeps one search from
// asking a server twice.
#include "mainwindow.h"
#include "remote_device_row.h"

void MainWindow::on_pushButton_Find_clicked() { findDialog.show(); }

void MainWindow::FindAllServer() {
  foundServers.clear();
  controller.findServers();
}

void MainWindow::FindServer(QString host) {
  controller.findServerDevices(host.toStdString());
}

void MainWindow::AddDevice(QString dev) {
  if (dev.isEmpty()) return;
  const Device device(dev.toStdString(), false);
  if (device) controller.remoteAdd(device);
}

void MainWindow::onServerFound(const std::string& host) {
  const QString text = QString::fromStdString(host);
  if (foundServers.contains(text)) return;
  foundServers.prepend(text);
  controller.findServerDevices(text.toStdString());
}

void MainWindow::onServerDeviceFound(Device& dev) {
  // Every report gets a row of its own: the search shows what was found.
  placeRemoteRow(findDialog.model, dev, remoteDeviceCells(dev));
  findDialog.expandTree();
}
