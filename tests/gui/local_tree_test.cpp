// The "Local USB Devices" list as the daemon's plug, unplug, descriptor and
// enumeration events shape it, and the unshare request for a shared device
// that is pulled out.
#include <QAction>
#include <QJsonObject>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "debug_capture.h"
#include "device_data.h"
#include "mainwindow.h"
#include "message_box_clicker.h"
#include "scripted_daemon_run.h"
#include "window_session.h"

namespace {

// The tests put this list in front of the requests they expect, so the order of the startup
// requests is checked too.
const QStringList kInitialRequests = {"enum_local", "enum_remote",
                                      "enum_shared", "get_compression"};

// Events in a short form: "plug LOC NAME", "unplug LOC", "hub LOC",
// "hub-unplug LOC", "info LOC PRODUCT", "enumerated".
QString eventLine(const QString& shorthand) {
  const QStringList words = shorthand.split(' ');
  const QString kind = words.value(0);
  const QString location = words.value(1);
  // Everything after the second word is one text: "info 1-1 USB Mouse" gives "USB Mouse", and
  // "unplug 1-1" gives an empty name.
  const QString rest = words.mid(2).join(' ');
  if (kind == "enumerated") return sendLine({{"type", "local_enumerated"}});
  if (kind == "info")
    return sendLine(
        {{"type", "local_info"},
         {"devname", location},
         {"info", QJsonObject{{"vendor_id", 0x1234}, {"product_id", 0x5678},
                              {"bcd_device", 0x0100}, {"product", rest},
                              {"manufacturer", "Maker"}, {"serial", "S" + location}}}});
  // The prefix covers both "hub" and "hub-unplug". The latter becomes four ports with flag false,
  // so a hub differs from a device in its port count alone.
  const bool hub = kind.startsWith("hub");
  const bool plugged = kind == "plug" || kind == "hub";
  return sendLine({{"type", "local_plug"}, {"devname", location},
                   {"ports", hub ? 4 : 0}, {"name", rest}, {"flag", plugged}});
}

// A row as "location|description|name|descriptor data", the descriptor data
// as "product,manufacturer,serial,vendor:product:release" or "-".
QStringList rowsOf(const QAbstractItemModel* model) {
  QStringList rows;
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex location = model->index(row, 0);
    QString text = location.data().toString();
    // The Location cell holds the device's key under DeviceDataRole as well as its text. A
    // mismatch is written into the row, so it fails the comparison without a check of its own.
    if (location.data(DeviceDataRole).toString() != text) text += "(key differs)";
    text += '|' + model->index(row, 1).data().toString();
    text += '|' + model->index(row, 2).data().toString() + '|';
    // Descriptor data is kept on the Name cell, in column 2; the Description cell uses the same
    // role for the shared device.
    const QVariant value = model->index(row, 2).data(DeviceDataRole);
    if (value.isNull()) {
      text += '-';
    } else {
      // value() would give a default DeviceInfo for a foreign type and print blanks, so the stored
      // type is named as the cause.
      if (QByteArray(value.typeName()) != "DeviceInfo") text += "(not a DeviceInfo)";
      const auto info = value.value<DeviceInfo>();
      // The ids are printed as four hexadecimal digits with leading zeros, so 0x0100 reads "0100".
      text += QString("%1,%2,%3,%4:%5:%6")
                  .arg(QString::fromStdString(info.product),
                       QString::fromStdString(info.manufacturer),
                       QString::fromStdString(info.serial))
                  .arg(info.vendor_id, 4, 16, QChar('0'))
                  .arg(info.product_id, 4, 16, QChar('0'))
                  .arg(info.bcd_device, 4, 16, QChar('0'));
    }
    rows << text;
  }
  return rows;
}

QStringList eventLines(const QStringList& events) {
  QStringList lines;
  for (const QString& event : events) lines << eventLine(event);
  return lines;
}

}  // namespace

// There is no shared fixture: the daemon run and the window are locals of each test, and the
// window is destroyed by hand before the log is read.
class LocalTreeTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsFollowTheDaemon_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");
    // What eventLine("info 1-1 USB Mouse") should leave in a row, the serial being "S" and the
    // location.
    const QString mouse = "USB Mouse,Maker,S1-1,1234:5678:0100";
    QTest::newRow("plug and descriptor data")
        << QStringList{"plug 1-1 Mouse", "info 1-1 USB Mouse"}
        << QStringList{"1-1| |Mouse|" + mouse};
    QTest::newRow("name in UTF-8")
        << QStringList{QString::fromUtf8("plug 1-1 Gerät")}
        << QStringList{QString::fromUtf8("1-1| |Gerät|-")};
    QTest::newRow("hub ignored, device behind it listed")
        << QStringList{"hub 1-1", "plug 1-1.2 Disk"}
        << QStringList{"1-1.2| |Disk|-"};
    // The hub event names the same key as the device, so a removal that went by the key alone
    // would lose the row.
    QTest::newRow("hub unplug leaves a device row with the same key")
        << QStringList{"plug 1-1 Mouse", "hub-unplug 1-1"}
        << QStringList{"1-1| |Mouse|-"};
    QTest::newRow("duplicate plug ignored")
        << QStringList{"plug 1-1 Mouse", "plug 1-1 Other"}
        << QStringList{"1-1| |Mouse|-"};
    // Unplugging 1-1 must leave 1-1.2, and data for usb-X must not reach usb-x. Keys therefore
    // have to match in full and in case.
    QTest::newRow("keys differing in case or by a prefix are different rows")
        << QStringList{"plug 1-1 A", "plug 1-1.2 B", "plug usb-x C", "plug usb-X D",
                       "info usb-X Dee", "unplug 1-1"}
        << QStringList{"1-1.2| |B|-", "usb-x| |C|-",
                       "usb-X| |D|Dee,Maker,Susb-X,1234:5678:0100"};
    QTest::newRow("unplug of an unknown device changes nothing")
        << QStringList{"plug 1-1 Mouse", "unplug 2-1"}
        << QStringList{"1-1| |Mouse|-"};
    QTest::newRow("unplug removes the row")
        << QStringList{"plug 1-1 Mouse", "plug 1-2 Disk", "unplug 1-1"}
        << QStringList{"1-2| |Disk|-"};
    QTest::newRow("descriptor data without a row makes none")
        << QStringList{"info 3-1 Ghost"} << QStringList();
    QTest::newRow("later descriptor data replaces earlier")
        << QStringList{"plug 1-1 Mouse", "info 1-1 Old", "info 1-1 USB Mouse"}
        << QStringList{"1-1| |Mouse|" + mouse};
    // 1-2 and 1-3 are neighbours, and 1-5 and 1-6 close the list. A loop that steps forward after
    // removing a row would skip the second of each pair.
    QTest::newRow("enumeration prunes rows without descriptor data")
        << QStringList{"plug 1-1 A", "info 1-1 USB Mouse", "plug 1-2 B",
                       "plug 1-3 C", "plug 1-4 D", "info 1-4 Disk", "plug 1-5 E",
                       "plug 1-6 F", "enumerated"}
        << QStringList{"1-1| |A|" + mouse, "1-4| |D|Disk,Maker,S1-4,1234:5678:0100"};
    QTest::newRow("enumeration of nothing but unknown devices empties the list")
        << QStringList{"plug 1-1 A", "plug 1-2 B", "enumerated"} << QStringList();
    // Pruning happens when the enumeration ends and does not apply to later rows, so 1-2 stays
    // without descriptor data.
    QTest::newRow("device plugged after the enumeration is kept")
        << QStringList{"plug 1-1 A", "info 1-1 USB Mouse", "enumerated", "plug 1-2 B"}
        << QStringList{"1-1| |A|" + mouse, "1-2| |B|-"};
  }

  void rowsFollowTheDaemon() {
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    DebugCapture debug;
    ScriptedDaemonRun run(scriptAfterStart(eventLines(events), "events-sent"));
    QVERIFY2(run.started(), qPrintable(run.diagnostics()));
    MessageBoxClicker user;
    auto window = std::make_unique<MainWindow>();
    // The marker comes after the events in the script, so the rows are read once the window has
    // had them all.
    QTRY_VERIFY(debug.lines().contains("events-sent"));
    QCOMPARE(rowsOf(window->findChild<QTreeView*>("treeView_local")->model()), rows);
    window->close();
    window.reset();
    // No request may stand between the initial ones and the save, so following these events sends
    // nothing. The window is already gone, which puts the save in the log.
    QCOMPARE(run.finishTypes(), kInitialRequests + QStringList{"save"});
  }

  void unpluggingASharedDeviceUnsharesIt_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("shared") << "shared" << QStringList{"unshare devname=1-1 port=3240"};
    QTest::newRow("never shared") << "" << QStringList();
    // An empty Device is stored but names nothing to unshare, so having some value in the cell is
    // not enough to send the request.
    QTest::newRow("holding an empty device") << "empty" << QStringList();
  }

  // The test marks the row as shared, then asks for a compression change,
  // on which the daemon answers with the unplug event.
  void unpluggingASharedDeviceUnsharesIt() {
    QFETCH(QString, description);
    QFETCH(QStringList, sent);
    // The unplug event waits for set_compression, which gives the test time to change the row
    // first. Without that step the row could be gone before it is marked.
    ScriptedDaemonRun run({"expect enum_local", "expect enum_remote",
                           "expect enum_shared", "expect get_compression",
                           eventLine("plug 1-1 Disk"), "expect set_compression",
                           eventLine("unplug 1-1"), "until-closed"});
    QVERIFY2(run.started(), qPrintable(run.diagnostics()));
    MessageBoxClicker user;
    auto window = std::make_unique<MainWindow>();
    auto* model = qobject_cast<QStandardItemModel*>(
        window->findChild<QTreeView*>("treeView_local")->model());
    // Waits for the plug event, since item(0, 1) would be null without a row.
    QTRY_COMPARE(model->rowCount(), 1);
    // Just the kept device is set and the State text stays empty, so the unshare request has to
    // come from this value.
    if (description == "shared")
      model->item(0, 1)->setData(QVariant::fromValue(Device("", 3240, "1-1")),
                                 DeviceDataRole);
    else if (description == "empty")
      model->item(0, 1)->setData(QVariant::fromValue(Device()), DeviceDataRole);

    window->findChild<QAction*>("actionbest_speed")->trigger();
    // The unplug has been handled once the row is gone. Closing earlier could end the run before
    // the unshare is sent.
    QTRY_COMPARE(model->rowCount(), 0);
    window->close();
    window.reset();
    // The full order is compared: the unshare follows the compression request that set off the
    // unplug and comes before the save.
    QCOMPARE(describe(run.finish()),
             kInitialRequests + QStringList{"set_compression ratio=false"} + sent +
                 QStringList{"save"});
  }
};

QTEST_MAIN(LocalTreeTest)
#include "local_tree_test.moc"
