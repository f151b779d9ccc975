// lumaport-gui: the "USB Device Server" window. It has no options of its own;
// Qt's standard command-line options apply.
#include <QApplication>

#include "mainwindow.h"
#include "user_identity.h"

int main(int argc, char* argv[]) {
  warnIfNotRoot();
  QApplication app(argc, argv);
  MainWindow window;
  window.show();
  return app.exec();
}
