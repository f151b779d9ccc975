// The local device tree: one top-level row of localModel per plugged device
// that is not a hub, keyed by its kernel device name in the Location item.
#include <QStandardItemModel>

#include "mainwindow.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kLocationColumn = 0;
constexpr int kDescriptionColumn = 1;
constexpr int kNameColumn = 2;
}  // namespace

// Compares the stored key, not the text shown in the cell.
int MainWindow::findLocalRow(const QString& key) const {
  for (int row = 0; row < localModel->rowCount(); ++row) {
    const QStandardItem* location = localModel->item(row, kLocationColumn);
    if (location && location->data(DeviceDataRole).toString() == key) return row;
  }
  return -1;
}

void MainWindow::onLocalAddedRemoved(const std::string& location, int ports,
                                     const std::string& name, bool plugged) {
  // A port count other than zero marks a hub, which gets no row.
  if (ports != 0) return;
  const QString key = QString::fromStdString(location);
  const int row = findLocalRow(key);
  // A repeated report of a plugged device must not add a second row.
  if (row >= 0 && plugged) return;
  if (row >= 0) {
    // The sharing settings are copied out first, because removeRow() deletes the items that hold
    // them.
    const QStandardItem* description = localModel->item(row, kDescriptionColumn);
    const Device shared = description
                              ? description->data(DeviceDataRole).value<Device>()
                              : Device();
    localModel->removeRow(row);
    // The daemon must not go on sharing a port whose device is gone.
    if (shared && !shared.asString(false).empty()) controller.localUnshare(shared);
  } else if (plugged) {
    auto* locationItem = new QStandardItem(key);
    locationItem->setData(key, DeviceDataRole);
    // Only the first three cells exist at this point; the sharing code creates the others when it
    // first writes them. The name cell has no descriptor data until onLocalDeviceInfo() delivers
    // it.
    localModel->appendRow({locationItem, new QStandardItem(QStringLiteral(" ")),
                           new QStandardItem(QString::fromStdString(name))});
  }
  ui->treeView_local->expandAll();
}

// Needs the row to exist already: information for a location without a row is dropped.
void MainWindow::onLocalDeviceInfo(const std::string& location,
                                   const DeviceInfo& info) {
  const QVariant value = QVariant::fromValue(info);
  const QString key = QString::fromStdString(location);
  for (int row = 0; row < localModel->rowCount(); ++row) {
    if (FindDevFromTree(localModel->item(row, kLocationColumn), key, value)) return;
  }
}

// Searches depth first, children before the item itself, and stops at the first match. The value
// goes to the name cell of the matching row, not to the item that holds the key.
bool MainWindow::FindDevFromTree(QStandardItem* item, QString key, QVariant value) {
  if (!item) return false;
  for (int row = 0; row < item->rowCount(); ++row) {
    if (FindDevFromTree(item->child(row, 0), key, value)) return true;
  }
  if (item->data(DeviceDataRole).toString() != key) return false;
  QStandardItemModel* model = item->model();
  const QModelIndex nameIndex =
      model->index(item->row(), kNameColumn, item->index().parent());
  model->itemFromIndex(nameIndex)->setData(value, DeviceDataRole);
  return true;
}

// Must run after the descriptor data has come in, as a row whose name cell still holds none is
// removed here.
void MainWindow::onLocalDeviceTreeEnumerated() {
  // Devices the daemon gave no descriptor data for cannot be shared.
  int row = 0;
  // The index moves on only past a row that stays. If row 1 of three is removed, the old row 2
  // becomes row 1 and is checked next.
  while (row < localModel->rowCount()) {
    const QStandardItem* name = localModel->item(row, kNameColumn);
    if (!name || name->data(DeviceDataRole).isNull())
      localModel->removeRow(row);
    else
      ++row;
  }
}
