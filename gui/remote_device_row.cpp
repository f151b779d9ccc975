/*
 * Turns a Device into the cells of a tree row and files that row under its host and hub. The cells
 * are the two location texts followed by the list from remoteDetailTexts, so the order of that
 * list fixes the columns after them. Placing a row looks up the upper rows by their text and
 * builds just the levels that are missing.
 */
#include "remote_device_row.h"

#include <QStandardItemModel>

namespace {

QString yesNo(bool on) {
  return on ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString fromLibrary(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QStringList remoteDetailTexts(const Device& device) {
  return {fromLibrary(device.devicename()), yesNo(device.authorization()),
          yesNo(device.encryption()), yesNo(device.compression()),
          QString::number(device.port())};
}

QList<QStandardItem*> remoteDeviceCells(const Device& device) {
  QList<QStandardItem*> cells{new QStandardItem(fromLibrary(device.usbport())),
                              new QStandardItem(fromLibrary(device.devicenick()))};
  for (const QString& text : remoteDetailTexts(device))
    cells << new QStandardItem(text);
  // Two location cells come first, so index 2 is the first detail text, the device name.
  cells[kRemoteTextColumn]->setData(fromLibrary(device.asString(false)),
                                    DeviceDataRole);
  return cells;
}

QString remoteStateText(const QString& state, const Device& device) {
  const std::string client = device.sharedWith();
  // Case is ignored, so "disconnected" with client "pc1" gives "disconnected(Occupied by pc1)".
  if (client.empty() ||
      state.compare(QLatin1String("Disconnected"), Qt::CaseInsensitive) != 0)
    return state;
  return state + QStringLiteral("(Occupied by ") + fromLibrary(client) + ')';
}

QStandardItem* childNamed(const QStandardItem* parent, const QString& text) {
  for (int row = 0; row < parent->rowCount(); ++row) {
    QStandardItem* child = parent->child(row, 0);
    // A position without an item yields null, so the pointer is tested before its text is read.
    if (child && child->text() == text) return child;
  }
  return nullptr;
}

void placeRemoteRow(QStandardItemModel* model, const Device& device,
                    const QList<QStandardItem*>& cells) {
  const QString host = fromLibrary(device.host());
  const QString hub = fromLibrary(device.usbhub());
  QStandardItem* hostRow = childNamed(model->invisibleRootItem(), host);
  QStandardItem* hubRow = hostRow ? childNamed(hostRow, hub) : nullptr;
  if (hubRow) {
    // The tree owns the cells from here on.
    hubRow->appendRow(cells);
    return;
  }
  // New upper rows are filled before they join the tree, so that the model
  // reports one insertion for the whole branch.
  hubRow = new QStandardItem(hub);
  hubRow->appendRow(cells);
  if (hostRow) {
    hostRow->appendRow(hubRow);
    return;
  }
  hostRow = new QStandardItem(host);
  hostRow->appendRow(hubRow);
  model->appendRow(hostRow);
}
