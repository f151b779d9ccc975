// The buttons of the "Remote USB Devices" tab: Add, Delete, Connect and
// Disconnect. Each sends one request; the tree changes only when the daemon's
// events come back.
#include <QItemSelectionModel>

#include "dialog_add.h"
#include "dialog_password.h"
#include "mainwindow.h"
#include "remote_device_row.h"
#include "ui_mainwindow.h"

namespace {

// The device text stored on the row of `row` (a column-0 index); empty for
// host and hub rows.
QString storedText(const QModelIndex& row) {
  return row.sibling(row.row(), kRemoteTextColumn).data(DeviceDataRole).toString();
}

Device deviceFromText(const QString& text) {
  return text.isEmpty() ? Device() : Device(text.toStdString(), false);
}

// The device of the first selected row; an empty device when nothing is
// selected or the row stands for no device.
Device firstSelectedDevice(const QItemSelectionModel* selection) {
  const QModelIndexList rows = selection->selectedRows();
  return rows.isEmpty() ? Device() : deviceFromText(storedText(rows.first()));
}

}  // namespace

void MainWindow::on_pushButton_add_clicked() {
  Dialog_Add dialog;
  if (dialog.exec() != QDialog::Accepted) return;
  const Device dev(dialog.host.toStdString(), "",
                   static_cast<unsigned short>(dialog.port), kManualHub,
                   kManualPort);
  if (dev) controller.remoteAdd(dev);
}

void MainWindow::on_pushButton_delete_clicked() {
  QString text;
  for (const QModelIndex& row : ui->treeView_remote->selectionModel()->selectedRows()) {
    if (row.sibling(row.row(), kRemoteTextColumn).isValid()) text = storedText(row);
  }
  const Device dev = deviceFromText(text);
  if (dev) controller.remoteDelete(dev);
}

void MainWindow::on_pushButton_connect_clicked() {
  Device dev = firstSelectedDevice(ui->treeView_remote->selectionModel());
  if (!dev) return;
  // The stored text, not the "Authorization" cell, says whether the port
  // wants a password.
  if (dev.authorization()) {
    Dialog_password dialog;
    if (dialog.exec() == QDialog::Accepted && !dialog.password.isEmpty())
      dev.setPassword(dialog.password.toStdString());
  }
  controller.remoteConnect(dev, true);
}

// Called within the controller's dispatch: the dialog opens once it has
// returned, so that the dialog's own event loop never reads the socket under it.
void MainWindow::onRemotePasswordRequired(Device& device) {
  const QString text = QString::fromStdString(device.asString(false));
  if (text.isEmpty() || passwordAsked.contains(text)) return;
  passwordAsked.insert(text);
  QMetaObject::invokeMethod(this, "askRemotePassword", Qt::QueuedConnection,
                            Q_ARG(QString, text));
}

void MainWindow::askRemotePassword(QString text) {
  Device dev = deviceFromText(text);
  Dialog_password dialog;
  const bool given = dialog.exec() == QDialog::Accepted && !dialog.password.isEmpty();
  passwordAsked.remove(text);
  if (!dev || !given) return;
  dev.setPassword(dialog.password.toStdString());
  controller.remoteConnect(dev, true);
}

void MainWindow::on_pushButton_disconnect_clicked() {
  const Device dev = firstSelectedDevice(ui->treeView_remote->selectionModel());
  if (dev) controller.remoteDisconnect(dev);
}
