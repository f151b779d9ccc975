// DeferredExpandAll expands every row of a tree view once the events at hand
// are handled, so that a burst of new rows costs one pass over the tree, not
// one per row. Rows of the last level have nothing to expand and are left
// alone: the view would otherwise keep a persistent index for each of them,
// which every later row removal has to visit.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

class DeferredExpandAll : public QObject {
 public:
  // For trees whose rows stand at most `levels` deep.
  explicit DeferredExpandAll(int levels);

  // Asks for the expansion of every row of `view` when control is back in
  // the event loop; requests made before then are served by that one pass.
  void request(QTreeView* view);

 private:
  QTimer timer_;
  QPointer<QTreeView> view_;
};
