// Collects what the code writes through Qt's debug output while it lives, so
// that tests can compare the window's diagnostics word for word.
#pragma once

#include <QStringList>
#include <QtGlobal>

class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // The debug messages written since construction, one entry each.
  QStringList lines() const;

 private:
  QtMessageHandler previous_;
};
