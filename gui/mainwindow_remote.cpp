// The remote tree: the remote-state events enter or refresh a port's row
// (checkRemote), the deletion event removes it with the upper rows it leaves
// empty. Rows are found through remoteRows, not by walking the tree.
#include <QStandardItemModel>

#include "mainwindow.h"
#include "remote_device_row.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kStateColumn = 7;
}  // namespace

void MainWindow::checkRemote(QString state, Device& dev) {
  if (dev.usbhub() == kManualHub) return;
  remoteRows.watch(remoteModel);
  const QString stateText = remoteStateText(state, dev);
  if (QStandardItem* stored = remoteRows.find(dev.host(), dev.port())) {
    // Location, Description and the stored text keep what the first report
    // said; the row stays under its hub.
    QStandardItem* hub = stored->parent();
    const int row = stored->row();
    QStringList texts = remoteDetailTexts(dev);
    texts << stateText;
    int column = kRemoteTextColumn;
    for (const QString& text : texts) {
      if (QStandardItem* cell = hub->child(row, column)) cell->setText(text);
      ++column;
    }
    return;
  }
  QList<QStandardItem*> cells = remoteDeviceCells(dev);
  cells << new QStandardItem(stateText);
  placeRemoteRow(remoteModel, dev, cells);
  remoteExpand.request(ui->treeView_remote);
}

void MainWindow::onRemoteConnecting(Device& device) {
  checkRemote(QStringLiteral("Connecting"), device);
}

void MainWindow::onRemoteConnected(Device& device) {
  checkRemote(QStringLiteral("Connected"), device);
}

void MainWindow::onRemoteReconnecting(Device& device) {
  checkRemote(QStringLiteral("Reconnecting"), device);
}

void MainWindow::onRemoteDisconnecting(Device& device) {
  checkRemote(QStringLiteral("Disconnecting"), device);
}

void MainWindow::onRemoteDisconnected(Device& device) {
  checkRemote(QStringLiteral("Disconnected"), device);
}

void MainWindow::onRemoteDeleted(Device& device) {
  remoteRows.watch(remoteModel);
  QStandardItem* stored = remoteRows.find(device.host(), device.port());
  if (!stored) return;
  QStandardItem* hub = stored->parent();
  QStandardItem* host = hub->parent();
  hub->removeRow(stored->row());
  if (hub->rowCount() > 0) return;
  host->removeRow(hub->row());
  if (host->rowCount() == 0) remoteModel->removeRow(host->row());
}
