// The scenes for the remote tab's screenshots (scripts/screenshot.sh remote
// and find).
//   gui_remote_screenshot_scene --script SCENE   prints the scripted daemon's
//                                                script for the scene
//   gui_remote_screenshot_scene                  the real window against the
//                                                daemon at $LUMAPORT_SOCKET, in
//                                                the scene that
//                                                $LUMAPORT_SCREENSHOT_SCENE names
// "remote": a few servers' ports on the "Remote USB Devices" tab, one of them
// selected. "find": the same, with the search dialog open after "Find All".
#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

#include "dialog_find.h"
#include "mainwindow.h"
#include "remote_events.h"
#include "window_session.h"

namespace {

const QStringList kKnownPorts = {
    "connected 192.0.2.10:3240/usb1/1-1 name=USB_Keyboard nick=Front_desk",
    "disconnected 192.0.2.10:3241/usb1/1-2 name=Label_printer auth enc",
    "disconnected 192.0.2.10:3242/usb2/2-1 name=Scanner comp with=office-pc",
    "connecting 192.0.2.23:3240/usb1/1-4 name=Flash_disk enc comp",
    "reconnecting lab-server:5000/usb3/3-1.2 name=Oscilloscope nick=Bench_2 auth"};

const QStringList kFoundPorts = {
    "found 192.0.2.10:3240/usb1/1-1 name=USB_Keyboard nick=Front_desk",
    "found 192.0.2.10:3241/usb1/1-2 name=Label_printer auth enc",
    "found 192.0.2.31:3240/usb1/1-1 name=Webcam comp",
    "found 192.0.2.31:3243/usb1/1-3 name=Card_reader auth"};

QStringList script(const QString& scene) {
  QStringList lines{"expect enum_local", "expect enum_remote"};
  lines << remoteEventLines(kKnownPorts);
  lines << "expect enum_shared" << "expect get_compression";
  if (scene == "find") {
    lines << "expect find_servers";
    for (const char* host : {"192.0.2.10", "192.0.2.31"})
      lines << sendLine({{"type", "server_found"}, {"host", host}});
    lines << "expect find_server_devices" << remoteEventLines(kFoundPorts.mid(0, 2))
          << "expect find_server_devices" << remoteEventLines(kFoundPorts.mid(2));
  }
  return lines << "until-closed";
}

}  // namespace

int main(int argc, char** argv) {
  const QString first = argc > 1 ? QString(argv[1]) : QString();
  if (first == "--script") {
    std::printf("%s\n", qPrintable(script(argc > 2 ? QString(argv[2]) : QString()).join('\n')));
    return 0;
  }
  const QString scene = qEnvironmentVariable("LUMAPORT_SCREENSHOT_SCENE");
  QApplication app(argc, argv);
  MainWindow window;
  window.show();
  window.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
  auto* view = window.findChild<QTreeView*>("treeView_remote");
  QTimer::singleShot(500, [&] {
    const QModelIndex host = view->model()->index(0, 0);
    view->setCurrentIndex(view->model()->index(1, 0, view->model()->index(0, 0, host)));
    if (scene != "find") return;
    window.findChild<QPushButton*>("pushButton_Find")->click();
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<dialog_Find*>(widget))
        dialog->findChild<QPushButton*>("pushButton_findall")->click();
  });
  return app.exec();
}
