/*
 * Keeps a hash from host and TCP port to text cells in step with a tree model, so that a lookup
 * needs no walk. Model signals arrive in addRows, dropRows, reread and rebuild, which reach the
 * affected cells and pass them to add or drop. rows_ answers lookups while keys_ remembers the key
 * each cell was filed under, so the two must change together. The cells belong to the model, so
 * their pointers have to leave the index before the model deletes them.
 */
#include "remote_row_index.h"

#include <QStandardItemModel>

#include <tuple>

#include "remote_device_row.h"

namespace {

// Device rows are the grandchildren of the host rows: depth 3 from the root.
constexpr int kDeviceDepth = 3;

// An invalid index stands for the root and gives 0; a host row gives 1, a hub row 2, a device row
// 3.
int depthOf(QModelIndex index) {
  int depth = 0;
  for (; index.isValid(); index = index.parent()) ++depth;
  return depth;
}

// Where a device row stands in the walk of the tree.
std::tuple<int, int, int> walkPosition(const QStandardItem* textCell) {
  const QStandardItem* hub = textCell->parent();
  const QStandardItem* host = hub->parent();
  // Tuples compare from left to right, so (0, 5, 9) comes before (1, 0, 0).
  return {host->row(), hub->row(), textCell->row()};
}

}  // namespace

void RemoteRowIndex::watch(QStandardItemModel* model) {
  if (model == model_) return;
  if (model_) model_->disconnect(this);
  model_ = model;
  connect(model, &QAbstractItemModel::rowsInserted, this, &RemoteRowIndex::addRows);
  // Connected to the signal before removal, while the cells can still be reached by row number.
  connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          &RemoteRowIndex::dropRows);
  connect(model, &QAbstractItemModel::dataChanged, this, &RemoteRowIndex::reread);
  connect(model, &QAbstractItemModel::modelReset, this, &RemoteRowIndex::rebuild);
  connect(model, &QObject::destroyed, this, [this] {
    model_ = nullptr;
    rows_.clear();
    keys_.clear();
  });
  rebuild();
}

QStandardItem* RemoteRowIndex::find(const std::string& host,
                                    unsigned short port) const {
  const auto found = rows_.constFind(Key(QByteArray::fromStdString(host), port));
  if (found == rows_.constEnd() || found->isEmpty()) return nullptr;
  QStandardItem* first = found->first();
  // Several rows of one port exist only when the tree was changed behind the
  // window's back; the walk order decides then.
  for (QStandardItem* candidate : *found)
    if (walkPosition(candidate) < walkPosition(first)) first = candidate;
  return first;
}

void RemoteRowIndex::rebuild() {
  rows_.clear();
  keys_.clear();
  if (!model_) return;
  QStandardItem* root = model_->invisibleRootItem();
  walk(root, 0, 0, root->rowCount() - 1, &RemoteRowIndex::add);
}

QStandardItem* RemoteRowIndex::itemAt(const QModelIndex& index) const {
  return index.isValid() ? model_->itemFromIndex(index) : model_->invisibleRootItem();
}

void RemoteRowIndex::addRows(const QModelIndex& parent, int first, int last) {
  walk(itemAt(parent), depthOf(parent), first, last, &RemoteRowIndex::add);
}

void RemoteRowIndex::dropRows(const QModelIndex& parent, int first, int last) {
  walk(itemAt(parent), depthOf(parent), first, last, &RemoteRowIndex::drop);
}

void RemoteRowIndex::walk(QStandardItem* parent, int parentDepth, int first,
                          int last, Visit visit) {
  const int depth = parentDepth + 1;
  if (depth > kDeviceDepth) return;
  for (int row = first; row <= last; ++row) {
    if (depth == kDeviceDepth) {
      if (QStandardItem* cell = parent->child(row, kRemoteTextColumn))
        (this->*visit)(cell);
    } else if (QStandardItem* child = parent->child(row, 0)) {
      // Descending matters for insertions too: a host row added with its branch already filled is
      // reported once, for the host alone.
      walk(child, depth, 0, child->rowCount() - 1, visit);
    }
  }
}

void RemoteRowIndex::reread(const QModelIndex& topLeft,
                            const QModelIndex& bottomRight,
                            const QVector<int>& roles) {
  // An empty role list means that any role may have changed.
  if (!roles.isEmpty() && !roles.contains(DeviceDataRole)) return;
  if (topLeft.column() > kRemoteTextColumn ||
      bottomRight.column() < kRemoteTextColumn ||
      depthOf(topLeft) != kDeviceDepth)
    return;
  QStandardItem* parent = itemAt(topLeft.parent());
  for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
    if (QStandardItem* cell = parent->child(row, kRemoteTextColumn)) {
      // The text has already changed here, so drop must find the old entry through keys_ and not
      // through the device text.
      drop(cell);
      add(cell);
    }
  }
}

void RemoteRowIndex::add(QStandardItem* textCell) {
  // The same test the walk makes: rows whose text gives no device are
  // passed over.
  const Device device(textCell->data(DeviceDataRole).toString().toStdString(), false);
  if (!device) return;
  const Key key(QByteArray::fromStdString(device.host()), device.port());
  rows_[key].append(textCell);
  keys_.insert(textCell, key);
}

void RemoteRowIndex::drop(QStandardItem* textCell) {
  const auto key = keys_.constFind(textCell);
  // Cells whose text gave no device were not indexed and end here.
  if (key == keys_.constEnd()) return;
  auto rows = rows_.find(*key);
  rows->removeOne(textCell);
  if (rows->isEmpty()) rows_.erase(rows);
  // Erased last, because the lookup in rows_ reads the key through this iterator.
  keys_.erase(key);
}
