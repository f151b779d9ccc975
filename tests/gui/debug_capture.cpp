#include "debug_capture.h"

namespace {

QStringList captured;
QtMessageHandler forward = nullptr;

// Debug lines are kept; warnings and worse still reach the test log.
void capture(QtMsgType type, const QMessageLogContext& context,
             const QString& text) {
  if (type == QtDebugMsg)
    captured << text;
  else if (forward)
    forward(type, context, text);
}

}  // namespace

DebugCapture::DebugCapture() : previous_(qInstallMessageHandler(capture)) {
  captured.clear();
  forward = previous_;
}

DebugCapture::~DebugCapture() {
  qInstallMessageHandler(previous_);
  forward = nullptr;
}

QStringList DebugCapture::lines() const { return captured; }
