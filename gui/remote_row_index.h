// RemoteRowIndex finds the device row of a remote port (same host, byte for
// byte, and same TCP port) without walking the tree: it follows the model's
// insertions, removals and changes of the stored device texts.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QVector>

#include <string>

class QModelIndex;
class QStandardItem;
class QStandardItemModel;

class RemoteRowIndex : public QObject {
 public:
  RemoteRowIndex() = default;

  // Starts following `model` (indexing the rows it already has); nothing when
  // it follows that model already.
  void watch(QStandardItemModel* model);

  // The stored-text cell of the first device row, in the order host rows >
  // hub rows > device rows, whose device text gives a valid device with this
  // host and TCP port; nullptr when there is none. The same row a walk of the
  // whole tree would find.
  QStandardItem* find(const std::string& host, unsigned short port) const;

 private:
  using Key = QPair<QByteArray, unsigned short>;
  using Visit = void (RemoteRowIndex::*)(QStandardItem* textCell);

  void rebuild();
  void addRows(const QModelIndex& parent, int first, int last);
  void dropRows(const QModelIndex& parent, int first, int last);
  void reread(const QModelIndex& topLeft, const QModelIndex& bottomRight,
              const QVector<int>& roles);
  // Calls `visit` on the stored-text cell of every device row in rows
  // `first` to `last` of `parent` and below them.
  void walk(QStandardItem* parent, int parentDepth, int first, int last,
            Visit visit);
  void add(QStandardItem* textCell);
  void drop(QStandardItem* textCell);
  QStandardItem* itemAt(const QModelIndex& index) const;

  QStandardItemModel* model_ = nullptr;
  QHash<Key, QVector<QStandardItem*>> rows_;
  QHash<const QStandardItem*, Key> keys_;
};
