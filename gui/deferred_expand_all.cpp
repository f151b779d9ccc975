/*
 * Merges bursts of requests through a zero-interval, single-shot timer.
 */
#include "deferred_expand_all.h"

DeferredExpandAll::DeferredExpandAll(int levels) {
  timer_.setSingleShot(true);
  timer_.setInterval(0);
  // expandToDepth counts the top level as depth 0.
  connect(&timer_, &QTimer::timeout, this, [this, levels] {
    // With 3 levels the depth is 1, so depths 0 and 1 expand.
    if (view_) view_->expandToDepth(levels - 2);
  });
}

void DeferredExpandAll::request(QTreeView* view) {
  view_ = view;
  if (!timer_.isActive()) timer_.start();
}
