// Local sharing: the Share, Unshare, Unshare all and Disable current
// connection actions, the description change, and the sharing events that
// rewrite a local row. The actions only send requests; the rows follow the
// daemon's answers.
#include <QPersistentModelIndex>
#include <QStandardItemModel>

#include "dialog_change_description.h"
#include "dialog_share.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

namespace {

// These numbers must match the order of kColumns, which sets the headers.
enum LocalColumn {
  kLocation = 0,
  kDescription = 1,
  kName = 2,
  kAuthorization = 3,
  kEncryption = 4,
  kCompression = 5,
  kPort = 6,
  kState = 7,
};

// Column 0 of the selected row of `view`; invalid when nothing is selected.
QModelIndex selectedLocation(const QTreeView* view) {
  // selectedRows() reports a row only when all its columns are selected, and returns its index in
  // the column asked for.
  const QModelIndexList rows = view->selectionModel()->selectedRows(kLocation);
  return rows.isEmpty() ? QModelIndex() : rows.first();
}

// Each column keeps its own kind of data under this role: the location cell the device name, the
// description cell the shared Device, the name cell the descriptor data.
QVariant rowValue(const QModelIndex& location, int column) {
  return location.siblingAtColumn(column).data(DeviceDataRole);
}

QString yesNo(bool on) {
  return on ? MainWindow::tr("Yes") : MainWindow::tr("No");
}

// The copy a row keeps of an event's device. Should an event ever carry a
// password it is left out, so that the share dialog cannot show it.
Device keptCopy(const Device& event) {
  Device copy(event.reverse_host(), event.port(), event.kernel_devname());
  copy.update(event, true);
  copy.setPassword("");
  // Set after the password is cleared, so the row still records that the port requires one.
  copy.setAuthorization(event.authorization());
  return copy;
}

void writeSharedRow(QStandardItemModel* model, const QModelIndex& location,
                    const Device& device, const QString& state) {
  auto cell = [&](int column) {
    // itemFromIndex() creates a missing item. This matters because a new local row has cells only
    // up to the name column.
    return model->itemFromIndex(location.siblingAtColumn(column));
  };
  QStandardItem* description = cell(kDescription);
  // This copy is what Unshare, Disable current connection, the description change and the unplug
  // handler later send back or build on.
  description->setData(QVariant::fromValue(keptCopy(device)), DeviceDataRole);
  description->setText(QString::fromStdString(device.devicenick()));
  cell(kAuthorization)->setText(yesNo(device.authorization()));
  cell(kEncryption)->setText(yesNo(device.encryption()));
  cell(kCompression)->setText(yesNo(device.compression()));
  cell(kPort)->setText(QString::number(device.port()));
  cell(kState)->setText(state);
}

void clearSharedRow(QStandardItemModel* model, const QModelIndex& location) {
  QStandardItem* description =
      model->itemFromIndex(location.siblingAtColumn(kDescription));
  // An invalid value marks the row as not shared; the Unshare and Disable current connection
  // actions test for it and stop.
  description->setData(QVariant(), DeviceDataRole);
  description->setText(QString());
  for (int column = kAuthorization; column <= kState; ++column)
    model->itemFromIndex(location.siblingAtColumn(column))->setText(QString());
}

}  // namespace

// Offers the dialog only for a device that has descriptor data and is not shared yet. Settings and
// descriptor are copied before exec(), so the dialog does not depend on the row while events keep
// arriving.
void MainWindow::on_pushButton_share_clicked() {
  const QModelIndex location = selectedLocation(ui->treeView_local);
  if (!location.isValid()) return;
  const QVariant info = rowValue(location, kName);
  Device current = rowValue(location, kDescription).value<Device>();
  const QString state = location.siblingAtColumn(kState).data().toString();
  // Matching part of the text covers both "Shared" and "Shared with host1".
  if (state.contains(QStringLiteral("shared"), Qt::CaseInsensitive) || info.isNull())
    return;
  DeviceInfo descriptor = info.value<DeviceInfo>();

  Dialog_share dialog(nullptr);
  dialog.setDevInfo(descriptor, location.data(DeviceDataRole).toString(),
                    nextSharePort, current);
  if (dialog.exec() != QDialog::Accepted) return;
  controller.localShare(dialog.getDevice());
  // Counted up only after an accepted dialog: a share offered 20417 is followed by 20418, while a
  // cancelled one leaves the suggestion alone.
  ++nextSharePort;
}

void MainWindow::on_pushButton_unshare_clicked() {
  const QModelIndex location = selectedLocation(ui->treeView_local);
  if (!location.isValid()) return;
  const QVariant shared = rowValue(location, kDescription);
  if (shared.isNull()) return;
  // The row keeps its settings until the daemon's event clears them through
  // onLocalSharedUnshared().
  controller.localUnshare(shared.value<Device>());
}

void MainWindow::on_pushButton_unshareall_clicked() { controller.localUnshareAll(); }

void MainWindow::on_pushButton_break_clicked() {
  const QModelIndex location = selectedLocation(ui->treeView_local);
  if (!location.isValid()) return;
  const QVariant shared = rowValue(location, kDescription);
  if (shared.isNull()) return;
  controller.localDisconnectClient(shared.value<Device>());
}

void MainWindow::on_treeView_local_doubleClicked(QModelIndex index) {
  if (!index.isValid() || index.column() != kDescription) return;
  Device device = index.data(DeviceDataRole).value<Device>();
  // A row that is not shared yields an empty Device here, and its description cannot be edited.
  if (device.asString(false).empty()) return;
  const QString nick = QString::fromStdString(device.devicenick());

  // Daemon events keep arriving while the dialog is open; the row may go.
  const QPersistentModelIndex cell(index);
  Dialog_change_description dialog(nullptr);
  dialog.Setdes(nick);
  // Cancelling or leaving the text unchanged sends no request.
  if (dialog.exec() != QDialog::Accepted || dialog.des == nick) return;
  if (!cell.isValid()) return;
  device.setDeviceNick(dialog.des.toStdString());
  localModel->itemFromIndex(cell)->setText(dialog.des);
  // The changed nick travels as a new share request for the same device. Only the cell text is
  // updated here; the stored Device keeps the old nick until an event rewrites the row.
  controller.localShare(device);
}

bool MainWindow::FindShareDev(QStandardItem* item, QString key, QModelIndex& index) {
  if (!item) return false;
  for (int row = 0; row < item->rowCount(); ++row) {
    if (FindShareDev(item->child(row, kLocation), key, index)) return true;
  }
  const QVariant value = item->data(DeviceDataRole);
  // Only a stored string can be a key. An item with another type of data counts as an empty text,
  // so it is not matched by a real device name.
  const QString text =
      value.userType() == QMetaType::QString ? value.toString() : QString();
  if (text != key) return false;
  index = item->index();
  return true;
}

QModelIndex MainWindow::findSharedRow(const Device& device) {
  const QString key = QString::fromStdString(device.kernel_devname());
  QModelIndex location;
  // Stops at the first match; without one, `location` stays invalid and the event handlers ignore
  // the event.
  for (int row = 0; row < localModel->rowCount(); ++row) {
    if (FindShareDev(localModel->item(row, kLocation), key, location)) break;
  }
  return location;
}

// Unsharing empties the sharing cells but keeps the row, since the device is still plugged in.
void MainWindow::onLocalSharedUnshared(Device& device, bool shared) {
  const QModelIndex location = findSharedRow(device);
  if (!location.isValid()) return;
  if (shared)
    writeSharedRow(localModel, location, device, tr("Shared"));
  else
    clearSharedRow(localModel, location);
}

// Rewrites the whole row, not just the state, so the stored settings follow the latest event. A
// release returns the text from "Shared with host1" to "Shared", because the device stays shared
// without a client.
void MainWindow::onLocalAcquiredReleased(Device& device, bool acquired) {
  const QModelIndex location = findSharedRow(device);
  if (!location.isValid()) return;
  const QString state =
      acquired ? tr("Shared with %1").arg(QString::fromStdString(device.sharedWith()))
               : tr("Shared");
  writeSharedRow(localModel, location, device, state);
}
