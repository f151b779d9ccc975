// The "Remote USB Devices" tree as the daemon's remote-state and deletion
// events shape it, and a check that the window finds a port's row exactly as
// a walk of the whole tree would.
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "debug_capture.h"
#include "device_data.h"
#include "mainwindow.h"
#include "message_box_clicker.h"
#include "remote_device_row.h"
#include "remote_events.h"
#include "scripted_daemon_run.h"
#include "window_session.h"

namespace {

QStandardItemModel* remoteModelOf(MainWindow& window) {
  return qobject_cast<QStandardItemModel*>(
      window.findChild<QTreeView*>("treeView_remote")->model());
}

// The tree with each device row's stored device text after its cells.
QStringList treeWithTexts(const QStandardItemModel* model) {
  QStringList lines;
  const QStandardItem* root = model->invisibleRootItem();
  for (int h = 0; h < root->rowCount(); ++h) {
    const QStandardItem* host = root->child(h);
    lines << host->text();
    for (int u = 0; u < host->rowCount(); ++u) {
      const QStandardItem* hub = host->child(u);
      lines << "  " + hub->text();
      for (int d = 0; d < hub->rowCount(); ++d) {
        QStringList cells;
        // A missing cell prints as "-", so it cannot pass for an empty one.
        for (int column = 0; column < hub->columnCount(); ++column)
          cells << (hub->child(d, column) ? hub->child(d, column)->text() : "-");
        // The stored text does not show in the cells; adding it makes two trees that look alike
        // but would match different ports compare unequal.
        cells << hub->child(d, kRemoteTextColumn)->data(DeviceDataRole).toString();
        lines << "    " + cells.join('|');
      }
    }
  }
  return lines;
}

// The row search as a plain walk of the whole tree, for comparison.
QStandardItem* walkFind(const QStandardItemModel* model, const Device& device) {
  // Returns the kRemoteTextColumn cell of the first match in tree order, or null. The order
  // counts, since changed texts can make two rows name the same port.
  const QStandardItem* root = model->invisibleRootItem();
  for (int h = 0; h < root->rowCount(); ++h) {
    const QStandardItem* host = root->child(h);
    for (int u = 0; u < host->rowCount(); ++u) {
      const QStandardItem* hub = host->child(u);
      for (int d = 0; d < hub->rowCount(); ++d) {
        QStandardItem* cell = hub->child(d, kRemoteTextColumn);
        // Only host and TCP port are compared; hub and USB port play no part. A text that yields
        // no device is false here, and its row is passed over.
        const Device stored(cell->data(DeviceDataRole).toString().toStdString(), false);
        if (stored && stored.port() == device.port() && stored.host() == device.host())
          return cell;
      }
    }
  }
  return nullptr;
}

// The expected effect of a state report, worked out with walkFind: refresh the row found, else add
// a new one.
void walkCheck(QStandardItemModel* model, const QString& state, const Device& device) {
  // Checked before the search, so a report for the manual hub leaves even an existing row of the
  // same host and port as it was.
  if (device.usbhub() == kManualHub) return;
  const QString text = remoteStateText(state, device);
  if (QStandardItem* cell = walkFind(model, device)) {
    // The state text is appended to the detail texts, and the list is written to neighbouring
    // columns from kRemoteTextColumn on. The columns before it and the text under DeviceDataRole
    // are left as they are.
    QStringList texts = remoteDetailTexts(device) << text;
    for (int i = 0; i < texts.size(); ++i)
      cell->parent()->child(cell->row(), kRemoteTextColumn + i)->setText(texts[i]);
    return;
  }
  QList<QStandardItem*> cells = remoteDeviceCells(device);
  cells << new QStandardItem(text);
  placeRemoteRow(model, device, cells);
}

// Has no exception for the manual hub, unlike walkCheck: a deletion that names it still removes
// the row with that host and port.
void walkDelete(QStandardItemModel* model, const Device& device) {
  QStandardItem* cell = walkFind(model, device);
  if (!cell) return;
  // Both parents are fetched first, because removeRow deletes the cell they are reached through.
  // Emptiness then moves upwards: a hub without devices goes, and after it a host without hubs.
  QStandardItem* hub = cell->parent();
  QStandardItem* host = hub->parent();
  hub->removeRow(cell->row());
  if (hub->rowCount() > 0) return;
  host->removeRow(hub->row());
  if (host->rowCount() == 0) model->removeRow(host->row());
}

// The cells of every device row, in walk order.
QList<QStandardItem*> deviceTextCells(const QStandardItemModel* model) {
  // Two trees with the same rows give lists of the same order, which lets the random test pick a
  // row by index in both.
  QList<QStandardItem*> cells;
  const QStandardItem* root = model->invisibleRootItem();
  for (int h = 0; h < root->rowCount(); ++h)
    for (int u = 0; u < root->child(h)->rowCount(); ++u) {
      const QStandardItem* hub = root->child(h)->child(u);
      for (int d = 0; d < hub->rowCount(); ++d) cells << hub->child(d, kRemoteTextColumn);
    }
  return cells;
}

// Device rows are not looked at, as they have no children. An empty tree gives true, so a case
// that expects no rows passes at once.
bool everyUpperRowExpanded(const QTreeView* view) {
  const QAbstractItemModel* model = view->model();
  for (int h = 0; h < model->rowCount(); ++h) {
    const QModelIndex host = model->index(h, 0);
    if (!view->isExpanded(host)) return false;
    for (int u = 0; u < model->rowCount(host); ++u)
      if (!view->isExpanded(model->index(u, 0, host))) return false;
  }
  return true;
}

}  // namespace

class RemoteTreeTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsFollowTheDaemon_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");
    // Cells come in column order, so nick=Office fills Description and name=Disk fills Name. Host
    // and hub rows print their text alone.
    QTest::newRow("first port of a server: host, hub and device rows")
        << QStringList{"disconnected 10.0.0.1:3240/usb1/1-1 name=Disk nick=Office"}
        << QStringList{"10.0.0.1", "  usb1", "    1-1|Office|Disk|No|No|No|3240|Disconnected"};
    QTest::newRow("grouping by host and hub, each appended at the end")
        << QStringList{"connected 10.0.0.2:3240/usb1/1-1", "connected 10.0.0.1:3240/usb2/2-1",
                       "connected 10.0.0.2:3241/usb2/2-1", "connected 10.0.0.2:3242/usb1/1-2",
                       "connected 10.0.0.1:3241/usb1/1-1"}
        << QStringList{"10.0.0.2", "  usb1", "    1-1|||No|No|No|3240|Connected",
                       "    1-2|||No|No|No|3242|Connected", "  usb2",
                       "    2-1|||No|No|No|3241|Connected", "10.0.0.1", "  usb2",
                       "    2-1|||No|No|No|3240|Connected", "  usb1",
                       "    1-1|||No|No|No|3241|Connected"};
    // The second event names usb9/9-9 and nick Other, but host and port 3240 are the same, so it
    // finds the row under usb1. Name, the three options and the state change; 1-1 and Office stay.
    QTest::newRow("refresh in place keeps Location, Description and hub")
        << QStringList{"disconnected 10.0.0.1:3240/usb1/1-1 name=Disk nick=Office",
                       "connected 10.0.0.1:3240/usb9/9-9 name=Stick nick=Other auth enc comp"}
        << QStringList{"10.0.0.1", "  usb1", "    1-1|Office|Stick|Yes|Yes|Yes|3240|Connected"};
    QTest::newRow("hosts differing in case are different servers")
        << QStringList{"disconnected host-a:3240/usb1/1-1", "connected HOST-A:3240/usb1/1-1"}
        << QStringList{"host-a", "  usb1", "    1-1|||No|No|No|3240|Disconnected",
                       "HOST-A", "  usb1", "    1-1|||No|No|No|3240|Connected"};
    QTest::newRow("two TCP ports of one host are two rows")
        << QStringList{"disconnected 10.0.0.1:3240/usb1/1-1", "connected 10.0.0.1:3241/usb1/1-1"}
        << QStringList{"10.0.0.1", "  usb1", "    1-1|||No|No|No|3240|Disconnected",
                       "    1-1|||No|No|No|3241|Connected"};
    QTest::newRow("the five state texts")
        << QStringList{"connecting h:1/u/p1", "connected h:2/u/p2", "reconnecting h:3/u/p3",
                       "disconnecting h:4/u/p4", "disconnected h:5/u/p5"}
        << QStringList{"h", "  u", "    p1|||No|No|No|1|Connecting",
                       "    p2|||No|No|No|2|Connected", "    p3|||No|No|No|3|Reconnecting",
                       "    p4|||No|No|No|4|Disconnecting", "    p5|||No|No|No|5|Disconnected"};
    // p2 has a client as well but is connected, so its state stays plain. The client's name
    // arrives as "laptop 7" because the short form turns "_" into a blank.
    QTest::newRow("occupied only when disconnected with a client")
        << QStringList{"disconnected h:1/u/p1 with=laptop_7", "connected h:2/u/p2 with=laptop",
                       "disconnected h:3/u/p3"}
        << QStringList{"h", "  u", "    p1|||No|No|No|1|Disconnected(Occupied by laptop 7)",
                       "    p2|||No|No|No|2|Connected", "    p3|||No|No|No|3|Disconnected"};
    QTest::newRow("a refresh drops the occupied form")
        << QStringList{"disconnected h:1/u/p1 with=laptop", "disconnected h:1/u/p1"}
        << QStringList{"h", "  u", "    p1|||No|No|No|1|Disconnected"};
    QTest::newRow("texts in UTF-8")
        << QStringList{QString::fromUtf8("connected h:1/Hub_ä/p1 name=Gerät nick=Büro")}
        << QStringList{"h", QString::fromUtf8("  Hub_ä"),
                       QString::fromUtf8("    p1|Büro|Gerät|No|No|No|1|Connected")};
    QTest::newRow("manual hub not shown")
        << QStringList{"disconnected 10.0.0.1:3240/TDManualHub/TDManualPort"} << QStringList();
    QTest::newRow("manual hub leaves the row of the same port as it was")
        << QStringList{"disconnected 10.0.0.1:3240/usb1/1-1",
                       "connected 10.0.0.1:3240/TDManualHub/TDManualPort name=X"}
        << QStringList{"10.0.0.1", "  usb1", "    1-1|||No|No|No|3240|Disconnected"};
    QTest::newRow("deleting the last device of a hub removes the hub row")
        << QStringList{"connected h:1/usb1/p1", "connected h:2/usb2/p2", "deleted h:2/usb2/p2"}
        << QStringList{"h", "  usb1", "    p1|||No|No|No|1|Connected"};
    QTest::newRow("deleting the last device of a host removes hub and host rows")
        << QStringList{"connected a:1/usb1/p1", "connected b:1/usb1/p1", "deleted a:1/usb1/p1"}
        << QStringList{"b", "  usb1", "    p1|||No|No|No|1|Connected"};
    QTest::newRow("deleting one of two devices of a hub keeps the hub row")
        << QStringList{"connected h:1/usb1/p1", "connected h:2/usb1/p2", "deleted h:1/usb1/p1"}
        << QStringList{"h", "  usb1", "    p2|||No|No|No|2|Connected"};
    // The deletion names a hub and USB port that are not in the tree; host h and port 1 suffice to
    // find p1.
    QTest::newRow("deletion matches by host and TCP port only")
        << QStringList{"connected h:1/usb1/p1", "connected h:2/usb1/p2",
                       "deleted h:1/TDManualHub/TDManualPort"}
        << QStringList{"h", "  usb1", "    p2|||No|No|No|2|Connected"};
    QTest::newRow("a second deletion changes nothing")
        << QStringList{"connected h:1/usb1/p1", "connected h:2/usb1/p2", "deleted h:1/usb1/p1",
                       "deleted h:1/usb1/p1"}
        << QStringList{"h", "  usb1", "    p2|||No|No|No|2|Connected"};
    // H differs from h by case and port 2 was never reported, so neither deletion finds the row.
    QTest::newRow("deletion of an unknown port changes nothing")
        << QStringList{"connected h:1/usb1/p1", "deleted H:1/usb1/p1", "deleted h:2/usb1/p1"}
        << QStringList{"h", "  usb1", "    p1|||No|No|No|1|Connected"};
    QTest::newRow("a port deleted and reported again is appended anew")
        << QStringList{"connected h:1/usb1/p1", "connected h:2/usb1/p2", "deleted h:1/usb1/p1",
                       "disconnected h:1/usb1/p1"}
        << QStringList{"h", "  usb1", "    p2|||No|No|No|2|Connected",
                       "    p1|||No|No|No|1|Disconnected"};
  }

  void rowsFollowTheDaemon() {
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    DebugCapture debug;
    ScriptedDaemonRun run(scriptAfterStart(remoteEventLines(events), "events-sent"));
    QVERIFY2(run.started(), qPrintable(run.diagnostics()));
    MessageBoxClicker user;
    auto window = std::make_unique<MainWindow>();
    // The marker follows the events, so once it is captured the tree is complete and can be
    // compared without a retry.
    QTRY_VERIFY(debug.lines().contains("events-sent"));
    auto* view = window->findChild<QTreeView*>("treeView_remote");
    QCOMPARE(treeLines(view->model()), rows);
    // New rows are shown expanded, once the events at hand are handled.
    QTRY_VERIFY(everyUpperRowExpanded(view));
    window->close();
    window.reset();
    // mid(4) drops the requests at start; that only the save is left shows that state and deletion
    // events make the window send nothing.
    QCOMPARE(run.finishTypes().mid(4), QStringList{"save"});
  }

  void rowKeepsTheTextOfItsFirstReport() {
    QTemporaryDir empty;
    qputenv("LUMAPORT_SOCKET", unusedSocketPath(empty).toUtf8());
    MessageBoxClicker user;
    MainWindow window;
    // Both devices have host h and port 1, so they count as the same port although hub and USB
    // port differ.
    Device first("h", "", 1, "usb1", "p1");
    first.setDeviceNick("Office");
    Device second("h", "", 1, "usb2", "p2");
    second.setAuthorization(true);
    window.onRemoteDisconnected(first);
    window.onRemoteConnected(second);
    // The cells show the second report's Yes and Connected, while Office, the place under usb1 and
    // the stored text come from the first. That text has no auth, although the cell says Yes.
    QCOMPARE(treeWithTexts(remoteModelOf(window)),
             QStringList({"h", "  usb1",
                          "    p1|Office||Yes|No|No|1|Connected|remote:h:1/usb1/p1,nick=Office"}));
  }

  // A row whose stored text gives no device is neither refreshed nor removed;
  // a report of its port makes a new row.
  void rowsWithoutAValidDeviceArePassedOver() {
    QTemporaryDir empty;
    qputenv("LUMAPORT_SOCKET", unusedSocketPath(empty).toUtf8());
    MessageBoxClicker user;
    MainWindow window;
    Device port("h", "", 1, "usb1", "p1");
    window.onRemoteDisconnected(port);
    QStandardItemModel* model = remoteModelOf(window);
    // Changed on the model directly, without a call to the window; the next report must then not
    // find this row and adds a second.
    deviceTextCells(model).first()->setData(QString("not a device"), DeviceDataRole);
    window.onRemoteConnected(port);
    QCOMPARE(treeLines(model), QStringList({"h", "  usb1", "    p1|||No|No|No|1|Disconnected",
                                            "    p1|||No|No|No|1|Connected"}));
    window.onRemoteDeleted(port);
    // The first deletion takes the valid row, the second finds nothing, and the row with the
    // broken text stays.
    window.onRemoteDeleted(port);
    QCOMPARE(treeLines(model), QStringList({"h", "  usb1", "    p1|||No|No|No|1|Disconnected"}));
  }

  // Random reports, deletions and stored texts changed behind the window's
  // back: after each step the window's tree equals the tree that a walk of
  // every row gives.
  void findsTheRowsAWalkFinds_data() {
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make a failing run repeatable, and the seed is the name of its data row.
    for (quint32 seed : {1u, 2u, 3u, 4u}) QTest::newRow(qPrintable(QString::number(seed))) << seed;
  }

  void findsTheRowsAWalkFinds() {
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    QTemporaryDir empty;
    qputenv("LUMAPORT_SOCKET", unusedSocketPath(empty).toUtf8());
    MessageBoxClicker user;
    MainWindow window;
    QStandardItemModel* model = remoteModelOf(window);
    QStandardItemModel walked;
    // "a" and "A" check that case counts. Four hosts and five ports make just 20 pairs, so reports
    // and deletions often hit a port already in the tree.
    const char* hosts[] = {"a", "A", "b", "c"};
    const char* hubs[] = {"h1", "h2", "h3", kManualHub};
    const char* states[] = {"Connecting", "Connected", "Reconnecting", "Disconnecting",
                            "Disconnected"};
    auto pick = [&](int n) { return static_cast<int>(random.bounded(n)); };
    auto anyDevice = [&] {
      // C++ leaves open in which order the arguments draw their numbers, so a seed may give other
      // devices with another compiler. The comparison holds all the same, as both trees get the
      // same device.
      Device device(hosts[pick(4)], "", static_cast<unsigned short>(1 + pick(5)), hubs[pick(4)],
                    "p" + std::to_string(pick(3)));
      device.setDeviceName("n" + std::to_string(pick(100)));
      device.setAuthorization(pick(2));
      if (pick(3) == 0) device.setSharedWith("client");
      return device;
    };
    for (int step = 0; step < 1500; ++step) {
      // Of the ten values, 0 to 5 are a report, 6 to 8 a deletion and 9 a changed text.
      const int what = pick(10);
      if (what < 6) {
        Device device = anyDevice();
        const QString state = states[pick(5)];
        walkCheck(&walked, state, device);
        if (state == "Connecting") window.onRemoteConnecting(device);
        else if (state == "Connected") window.onRemoteConnected(device);
        else if (state == "Reconnecting") window.onRemoteReconnecting(device);
        else if (state == "Disconnecting") window.onRemoteDisconnecting(device);
        else window.onRemoteDisconnected(device);
      } else if (what < 9) {
        Device device = anyDevice();
        walkDelete(&walked, device);
        window.onRemoteDeleted(device);
      } else {
        const QList<QStandardItem*> cells = deviceTextCells(model);
        // Also keeps pick from being called with 0. The tree is unchanged, so skipping the
        // comparison loses nothing.
        if (cells.isEmpty()) continue;
        const int row = pick(cells.size());
        // About half of the texts give no device; the others name a random port, so a row can
        // answer to another port than its cells show, or two rows to the same one.
        const QString text = pick(2) ? QString("broken")
                                     : QString::fromStdString(anyDevice().asString(false));
        cells[row]->setData(text, DeviceDataRole);
        // The index fits both trees, since the comparison at the end of an earlier step ends the
        // test when they differ.
        deviceTextCells(&walked)[row]->setData(text, DeviceDataRole);
      }
      QCOMPARE(treeWithTexts(model), treeWithTexts(&walked));
    }
  }
};

QTEST_MAIN(RemoteTreeTest)
#include "remote_tree_test.moc"
