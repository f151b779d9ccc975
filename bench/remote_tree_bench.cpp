// remote_tree_bench: feeds the window the enumeration of the remote ports of
// many servers (one "disconnected" state event per port), then a "connected"
// event for each port and a deletion of each, and prints the time each round
// takes in all and per event, for growing numbers of ports. With a tree that
// scales well the time per event stays about the same as the ports grow.
//
//   remote_tree_bench [PORTS [SERVERS]]   (default: 5000 ports on 50 servers)
//
// The window runs offscreen, shown on its "Remote USB Devices" tab, against a
// local socket that only accepts the connection.
#include <QApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "mainwindow.h"

namespace {

constexpr int kHubsPerServer = 4;

// The ports of `servers` servers, spread over their hubs.
std::vector<Device> network(int ports, int servers) {
  std::vector<Device> devices;
  devices.reserve(static_cast<size_t>(ports));
  for (int i = 0; i < ports; ++i) {
    const int server = i % servers;
    const int onServer = i / servers;
    const std::string host = "10.0." + std::to_string(server / 250) + '.' +
                             std::to_string(server % 250 + 1);
    Device device(host, "", static_cast<unsigned short>(3240 + onServer),
                  "usb" + std::to_string(onServer % kHubsPerServer + 1),
                  "port" + std::to_string(onServer));
    device.setDeviceName("Device " + std::to_string(i));
    devices.push_back(device);
  }
  return devices;
}

void report(const char* round, int events, qint64 nanoseconds) {
  std::printf("  %-12s %6d events  %9.1f ms total  %8.2f us/event\n", round, events,
              nanoseconds / 1e6, events ? nanoseconds / 1e3 / events : 0.0);
}

void timeRound(const char* round, std::vector<Device>& devices,
               const std::function<void(Device&)>& event) {
  QElapsedTimer timer;
  timer.start();
  for (Device& device : devices) event(device);
  // What the user waits for includes the view catching up.
  QApplication::processEvents();
  report(round, static_cast<int>(devices.size()), timer.nsecsElapsed());
}

void run(int ports, int servers) {
  MainWindow window;
  window.show();
  window.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
  QApplication::processEvents();
  std::vector<Device> devices = network(ports, servers);
  std::printf("%d ports on %d servers\n", ports, servers);
  timeRound("enumeration", devices,
            [&](Device& device) { window.onRemoteDisconnected(device); });
  timeRound("refresh", devices,
            [&](Device& device) { window.onRemoteConnected(device); });
  timeRound("deletion", devices,
            [&](Device& device) { window.onRemoteDeleted(device); });
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const int ports = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int servers = argc > 2 ? std::atoi(argv[2]) : 50;
  if (ports <= 0 || servers <= 0) {
    std::fprintf(stderr, "usage: %s [PORTS [SERVERS]]\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);

  // The window needs a daemon socket to open; nothing is ever answered.
  QTemporaryDir dir;
  QLocalServer daemon;
  if (!dir.isValid() || !daemon.listen(dir.filePath("daemon.sock"))) {
    std::fprintf(stderr, "cannot listen on a private socket\n");
    return 1;
  }
  qputenv("LUMAPORT_SOCKET", daemon.fullServerName().toUtf8());
  // Not run as root, the window warns in a box: dismiss it.
  QTimer dismiss;
  QObject::connect(&dismiss, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->accept();
  });
  dismiss.start(10);

  for (const int share : {4, 2, 1}) run(ports / share, servers);
  return 0;
}
