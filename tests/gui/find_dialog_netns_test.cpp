// The server search against a real lumaportd whose avahi-daemon sees other
// servers: "Find All" must be told of the same servers as `lumaportc ls net`,
// show the same ports, and "Add remote device" must add one to the daemon.
// Run by tests/discovery/discovery_netns_test.sh inside an emulated machine:
//   gui_find_dialog_netns_test SOCKET LS_NET_OUTPUT SERVER...
// with the lines that `ls net` printed in the file LS_NET_OUTPUT and the hosts
// that the daemon reported to it as SERVERs.
#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <memory>

#include "debug_capture.h"
#include "device_data.h"
#include "dialog_find.h"
#include "mainwindow.h"
#include "message_box_clicker.h"
#include "remote_device_row.h"

namespace {

constexpr int kSearchMs = 60000;

QString socketPath;
QStringList lsNetLines;
QStringList servers;

// The real window, noting the discovery events on their way to it.
class ObservedWindow : public MainWindow {
 public:
  QStringList found, explored;

  void onServerFound(const std::string& host) override {
    found << QString::fromStdString(host);
    MainWindow::onServerFound(host);
  }
  void onServerDevicesEnumerated(const std::string& host) override {
    explored << QString::fromStdString(host);
    MainWindow::onServerDevicesEnumerated(host);
  }
};

// The device rows of a tree of host rows > hub rows > device rows.
QList<QStandardItem*> deviceRows(const QStandardItemModel* model) {
  QList<QStandardItem*> rows;
  const QStandardItem* root = model->invisibleRootItem();
  for (int h = 0; h < root->rowCount(); ++h)
    for (int u = 0; u < root->child(h)->rowCount(); ++u) {
      const QStandardItem* hub = root->child(h)->child(u);
      for (int d = 0; d < hub->rowCount(); ++d) rows << hub->child(d);
    }
  return rows;
}

// "HOST/HUB/PORT ", the texts of a device row's host row, hub row and its own.
QString placeOf(const QStandardItem* row) {
  return row->parent()->parent()->text() + '/' + row->parent()->text() + '/' + row->text() + ' ';
}

// Where a port belongs in such a tree, in the same form.
QString placeOf(const Device& device) {
  return QString::fromStdString(device.host() + '/' + device.usbhub() + '/' +
                                device.usbport()) + ' ';
}

// Every device row as its place followed by the device text it keeps.
QStringList portRows(const QStandardItemModel* model) {
  QStringList rows;
  for (const QStandardItem* row : deviceRows(model))
    rows << placeOf(row) + row->parent()->child(row->row(), kRemoteTextColumn)
                               ->data(DeviceDataRole).toString();
  return rows;
}

// The device text of a line of `ls net`, "remote TEXT".
QString deviceTextOf(const QString& line) { return line.mid(QString("remote ").size()); }

QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

void click(QWidget* parent, const char* name) {
  parent->findChild<QPushButton*>(name)->click();
}

QStandardItemModel* modelOf(QWidget* parent, const char* view) {
  return qobject_cast<QStandardItemModel*>(parent->findChild<QTreeView*>(view)->model());
}

}  // namespace

class FindDialogNetnsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(!lsNetLines.isEmpty(), "ls net found no port: nothing to compare or add");
    qputenv("LUMAPORT_SOCKET", socketPath.toUtf8());
    window_ = std::make_unique<ObservedWindow>();
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(window_->findChild<QLocalSocket*>()->state(),
                              QLocalSocket::ConnectedState, kSearchMs);
    click(window_.get(), "pushButton_Find");
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<dialog_Find*>(widget)) dialog_ = dialog;
    QVERIFY(dialog_ && dialog_->isVisible());
  }

  // Each server is explored once, and the tree holds what ls net printed.
  void findAllShowsWhatLsNetShows() {
    click(dialog_, "pushButton_findall");
    auto allExplored = [&] {
      for (const QString& server : servers)
        if (!window_->explored.contains(server)) return false;
      return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allExplored(), kSearchMs);
    QCOMPARE(sorted(window_->found), sorted(servers));
    QCOMPARE(sorted(window_->explored), sorted(servers));

    QStringList expected;
    for (const QString& line : lsNetLines) {
      const QString text = deviceTextOf(line);
      expected << placeOf(Device(text.toStdString(), false)) + text;
    }
    QCOMPARE(sorted(portRows(dialog_->model)), sorted(expected));
    QCOMPARE(complaints(), QStringList());
  }

  // The first port of ls net, selected and added, reaches the window's remote
  // tree through the daemon's event.
  void addingAFoundPort() {
    const Device wanted(deviceTextOf(lsNetLines.first()).toStdString(), false);
    const QString place = placeOf(wanted);
    QModelIndex port;
    for (const QStandardItem* row : deviceRows(dialog_->model))
      if (placeOf(row) == place) port = row->index();
    QVERIFY(port.isValid());
    dialog_->findChild<QTreeView*>("treeView")->setCurrentIndex(port);
    click(dialog_, "pushButton_add");

    QStandardItemModel* remote = modelOf(window_.get(), "treeView_remote");
    auto added = [&] {
      for (const QString& row : portRows(remote)) {
        const Device device(row.mid(place.size()).toStdString(), false);
        if (row.startsWith(place) && device && device.port() == wanted.port()) return true;
      }
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(added(), kSearchMs);
    QCOMPARE(complaints(), QStringList());
  }

  void cleanupTestCase() {
    if (window_) window_->close();
    window_.reset();
  }

 private:
  // The errors the window was told of, and the message boxes it showed.
  QStringList complaints() const { return debug_.lines().filter("Error : ") + user_.texts(); }

  DebugCapture debug_;
  MessageBoxClicker user_;
  std::unique_ptr<ObservedWindow> window_;
  dialog_Find* dialog_ = nullptr;
};

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOCKET LS_NET_OUTPUT SERVER...\n", argv[0]);
    return 2;
  }
  socketPath = QString::fromLocal8Bit(argv[1]);
  QFile output(QString::fromLocal8Bit(argv[2]));
  if (!output.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  for (const QString& line : QString::fromUtf8(output.readAll()).split('\n'))
    if (!line.isEmpty()) lsNetLines << line;
  for (int i = 3; i < argc; ++i) servers << QString::fromLocal8Bit(argv[i]);
  FindDialogNetnsTest test;
  return QTest::qExec(&test, QStringList{QString::fromLocal8Bit(argv[0])});
}

#include "find_dialog_netns_test.moc"
