// The server search: the dialog's form, the requests its buttons lead to (read
// from the scripted daemon's log), the tree of found ports, adding one of them,
// and what closing the dialog keeps.
#include <QApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "debug_capture.h"
#include "dialog_find.h"
#include "mainwindow.h"
#include "message_box_clicker.h"
#include "remote_events.h"
#include "scripted_daemon_run.h"
#include "window_session.h"

namespace {

// The window sends these four requests by itself when it starts, so each script waits for them
// before its own steps. SearchSession::finish() takes the same four off the front of the log, so
// the two must change together.
const QStringList kStart = {"expect enum_local", "expect enum_remote", "expect enum_shared",
                            "expect get_compression"};

// The window writes the text of a version event to the debug output, where
// SearchSession::reached() looks for it. As events are handled in the order sent, seeing the
// marker means that those before it have been handled too.
QString marker(const QString& name) { return sendLine({{"type", "version"}, {"version", name}}); }

QString serverFound(const QString& host) {
  return sendLine({{"type", "server_found"}, {"host", host}});
}

// The dialog is looked up among the top-level widgets, where it exists as soon as the window does,
// even while hidden. With no window alive the result is null, which callers such as foundTree() do
// not check.
dialog_Find* findDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<dialog_Find*>(widget)) return dialog;
  return nullptr;
}

// `name` must be the object name of a button below `parent`, since the result of the lookup is
// used unchecked.
void click(QWidget* parent, const QString& name) {
  parent->findChild<QPushButton*>(name)->click();
}

QTreeView* foundTree() { return findDialog()->findChild<QTreeView*>("treeView"); }

// One window against one script: the test acts between the rounds of events,
// each of which ends with its marker.
class SearchSession {
 public:
  // The window is made in the body, after all members, so the debug capture and the daemon run are
  // in place before it sends its first request.
  explicit SearchSession(const QStringList& script)
      : run_(kStart + script + QStringList{"until-closed"}) {
    window_ = std::make_unique<MainWindow>();
  }
  bool started() { return run_.started(); }
  MainWindow& window() { return *window_; }
  // Runs the event loop until the marker shows up, and returns false if it does not within the
  // default timeout. Captured lines stay for the whole session, so each round needs a marker name
  // of its own.
  bool reached(const QString& name) {
    return QTest::qWaitFor([&] { return debug_.lines().contains(name); });
  }
  // The requests after the four at start, the save at close left out.
  QStringList finish() {
    // The order matters: closing the window sends the save, destroying it ends its connection, and
    // only then is the log complete enough to be read.
    window_->close();
    window_.reset();
    QStringList all = describeRemote(run_.finish());
    // Four requests at start and one save make five at least. A log of seven entries thus yields
    // mid(4, 2), the two that the test caused. Any other shape comes back as one "unexpected"
    // entry, so that the caller's comparison fails and prints the whole log.
    if (all.size() < 5 || all.last() != "save") return {"unexpected: " + all.join(", ")};
    return all.mid(4, all.size() - 5);
  }

 private:
  // Members are destroyed in reverse order. When a failed check leaves a test before finish(), the
  // window still goes first, then the daemon run, and the debug capture last.
  DebugCapture debug_;
  MessageBoxClicker user_;
  ScriptedDaemonRun run_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace

class FindDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void formAndOpening() {
    // With no steps of its own in the script, the empty list expected from finish() shows that
    // opening the dialog sends no request.
    SearchSession session({});
    QVERIFY(session.started());
    dialog_Find* dialog = findDialog();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    click(&session.window(), "pushButton_Find");
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->objectName(), QString("dialog_Find"));
    QCOMPARE(dialog->windowTitle(), QString("Add remote USB device"));
    QCOMPARE(dialog->size(), QSize(640, 300));
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* host = dialog->findChild<QPlainTextEdit*>("plainTextEdit_IP");
    QCOMPARE(host->toPlainText(), QString("localhost"));
    QCOMPARE(host->maximumHeight(), 29);
    QStringList buttons;
    for (const char* name : {"_find", "pushButton_findall", "pushButton_add", "pushButton_close"})
      buttons << dialog->findChild<QPushButton*>(name)->text();
    QCOMPARE(buttons, QStringList({"Find", "Find All", "Add remote device", "Close"}));
    QTreeView* tree = foundTree();
    QCOMPARE(tree->selectionMode(), QAbstractItemView::SingleSelection);
    QStringList headers;
    QList<int> widths;
    for (int column = 0; column < tree->model()->columnCount(); ++column) {
      headers << tree->model()->headerData(column, Qt::Horizontal).toString();
      widths << tree->columnWidth(column);
    }
    QCOMPARE(headers, QStringList({"Location", "Description", "Name", "Authorization",
                                   "Encrypyion", "Compression", "Port"}));
    QCOMPARE(widths.mid(0, 6), QList<int>({120, 120, 120, 50, 50, 50}));
    // The first six columns take 510 of the dialog's 640 pixels. Frame and margins depend on the
    // style, so the last column is held to a lower bound and not to an exact width.
    QVERIFY(widths[6] >= 100);  // the last column takes the room left
    QCOMPARE(session.finish(), QStringList());
  }

  // Each server is asked once per "Find All", whatever it reports twice; the
  // next "Find All" asks again. Devices fill the tree as reported.
  void findAllAsksEachServerOnce() {
    // Server a is reported twice before any device, yet only two device requests may follow. The
    // last device of a comes after those of b, to show that it still joins the existing row of a.
    SearchSession session(
        {"expect find_servers", serverFound("a"), serverFound("b"), serverFound("a"),
         "expect find_server_devices",
         sendLine(remoteEvent("found a:3240/usb1/p1 name=Disk nick=Office auth")),
         sendLine(remoteEvent("found a:3241/usb1/p2 enc comp")),
         "expect find_server_devices",
         sendLine(remoteEvent("found b:3240/TDManualHub/TDManualPort")),
         sendLine(remoteEvent("found b:3240/TDManualHub/TDManualPort")),
         sendLine(remoteEvent("found a:3242/usb2/p1")), marker("round-1"),
         "expect find_servers", serverFound("b"), serverFound("a"), marker("round-2")});
    QVERIFY(session.started());
    click(&session.window(), "pushButton_Find");
    click(findDialog(), "pushButton_findall");
    QVERIFY(session.reached("round-1"));
    // Indentation gives the depth, and the fields follow the column headers, so nick=Office lands
    // under Description and name=Disk under Name. Ports 3240 and 3241 share one host row because
    // the port belongs to the device row. The device reported twice for b gives two rows.
    QCOMPARE(treeLines(foundTree()->model()),
             QStringList({"a", "  usb1", "    p1|Office|Disk|Yes|No|No|3240",
                          "    p2|||No|Yes|Yes|3241", "  usb2", "    p1|||No|No|No|3242", "b",
                          "  TDManualHub", "    TDManualPort|||No|No|No|3240",
                          "    TDManualPort|||No|No|No|3240"}));
    QVERIFY(foundTree()->isExpanded(foundTree()->model()->index(0, 0)));
    click(findDialog(), "pushButton_findall");
    // Checked before the event loop runs again, so it is the click itself that empties the tree,
    // not the first answer.
    QCOMPARE(foundTree()->model()->rowCount(), 0);
    QVERIFY(session.reached("round-2"));
    QCOMPARE(session.finish(),
             QStringList({"find_servers", "find_server_devices host=a",
                          "find_server_devices host=b", "find_servers",
                          "find_server_devices host=b", "find_server_devices host=a"}));
  }

  void findAsksTheTypedHost_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("asked");
    QTest::newRow("default") << QString() << "find_server_devices host=localhost";
    QTest::newRow("as typed, not trimmed") << " my host " << "find_server_devices host= my host ";
  }

  // "Find" neither reads nor fills the list of servers asked in a search.
  void findAsksTheTypedHost() {
    QFETCH(QString, typed);
    QFETCH(QString, asked);
    // The search asks x, then "Find" asks the typed host. When x and y are reported afterwards,
    // only y leads to a request: x is still on the list, so "Find" has not cleared it.
    SearchSession session({"expect find_servers", serverFound("x"), "expect find_server_devices",
                           marker("searched"), "expect find_server_devices", serverFound("x"),
                           serverFound("y"), marker("found")});
    QVERIFY(session.started());
    click(&session.window(), "pushButton_Find");
    click(findDialog(), "pushButton_findall");
    QVERIFY(session.reached("searched"));
    // A null string stands for a user who types nothing, which leaves the dialog's initial
    // "localhost" in place.
    if (!typed.isNull()) findDialog()->findChild<QPlainTextEdit*>("plainTextEdit_IP")->setPlainText(typed);
    click(findDialog(), "_find");
    QVERIFY(session.reached("found"));
    QCOMPARE(session.finish(), QStringList({"find_servers", "find_server_devices host=x", asked,
                                            "find_server_devices host=y"}));
  }

  void addRemoteDevice_data() {
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("device row") << "device" << QStringList{"remote_add a:3241/usb1/p2 auth"};
    QTest::newRow("nothing selected") << "none" << QStringList();
    QTest::newRow("host row") << "host" << QStringList();
    QTest::newRow("hub row") << "hub" << QStringList();
  }

  void addRemoteDevice() {
    QFETCH(QString, selection);
    QFETCH(QStringList, sent);
    // Two devices under one hub, with different ports and flags, so that the request shows which
    // row it was built from.
    SearchSession session({"expect find_server_devices",
                           sendLine(remoteEvent("found a:3240/usb1/p1")),
                           sendLine(remoteEvent("found a:3241/usb1/p2 auth nick=Scanner")),
                           marker("found")});
    QVERIFY(session.started());
    click(&session.window(), "pushButton_Find");
    click(findDialog(), "_find");
    QVERIFY(session.reached("found"));
    QTreeView* tree = foundTree();
    const QModelIndex host = tree->model()->index(0, 0);
    const QModelIndex hub = tree->model()->index(0, 0, host);
    if (selection == "host") tree->setCurrentIndex(host);
    if (selection == "hub") tree->setCurrentIndex(hub);
    // Row 1 is the second device, a:3241/usb1/p2, whose port and auth flag must appear in the
    // request.
    if (selection == "device") tree->setCurrentIndex(tree->model()->index(1, 0, hub));
    const QStringList before = treeLines(tree->model());
    click(findDialog(), "pushButton_add");
    QVERIFY(findDialog()->isVisible());
    QCOMPARE(treeLines(tree->model()), before);
    QCOMPARE(session.finish(), QStringList{"find_server_devices host=localhost"} + sent);
  }

  void closingKeepsOrClearsTheTree_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("rowsAfterReopening");
    // The count is of top-level rows, so 1 is the host row a with its device still below it. Only
    // the Close button clears the tree.
    QTest::newRow("Close button") << "button" << 0;
    QTest::newRow("window frame") << "frame" << 1;
    QTest::newRow("Escape key") << "escape" << 1;
  }

  void closingKeepsOrClearsTheTree() {
    QFETCH(QString, how);
    QFETCH(int, rowsAfterReopening);
    SearchSession session({"expect find_server_devices",
                           sendLine(remoteEvent("found a:3240/usb1/p1")), marker("found")});
    QVERIFY(session.started());
    click(&session.window(), "pushButton_Find");
    click(findDialog(), "_find");
    QVERIFY(session.reached("found"));
    dialog_Find* dialog = findDialog();
    if (how == "button") click(dialog, "pushButton_close");
    if (how == "frame") dialog->close();
    if (how == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    click(&session.window(), "pushButton_Find");
    // The pointer from before closing is used again, so this also shows that the same dialog is
    // reopened and not a new one.
    QVERIFY(dialog->isVisible());
    QCOMPARE(foundTree()->model()->rowCount(), rowsAfterReopening);
    // One request in all: reopening the dialog does not repeat the search, even when the tree was
    // cleared.
    QCOMPARE(session.finish(), QStringList{"find_server_devices host=localhost"});
  }
};

QTEST_MAIN(FindDialogTest)
#include "find_dialog_test.moc"
