// The window as a whole: the boxes a user meets at start, the requests the
// daemon receives at start and at close, and the form the user finds.
#include <QHeaderView>
#include <QLocalSocket>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "debug_capture.h"
#include "mainwindow.h"
#include "message_box_clicker.h"
#include "scripted_daemon_run.h"
#include "user_identity.h"

namespace {

// Read by fakeGetuid at call time, so a test row changes the reported user by assigning here,
// without installing the source again.
uid_t fakeUid = 0;
uid_t fakeGetuid() { return fakeUid; }

// Compared entry by entry with the daemon's log, so the order matters as well as the content.
const QStringList kInitialRequests = {"enum_local", "enum_remote",
                                      "enum_shared", "get_compression"};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs init before and cleanup after each data row, so the fake source is installed
  // afresh for a row even when the one before it failed halfway.
  void init() { setUserIdSource(fakeGetuid); }
  void cleanup() { setUserIdSource(nullptr); }

  void entryWarnsOnDebugOutputWhenNotRoot_data() {
    QTest::addColumn<int>("uid");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("root") << 0 << QStringList();
    QTest::newRow("ordinary user") << 1000 << QStringList{"root privileges needed"};
  }

  void entryWarnsOnDebugOutputWhenNotRoot() {
    QFETCH(int, uid);
    QFETCH(QStringList, lines);
    fakeUid = static_cast<uid_t>(uid);
    // The capture has to exist before the call. The whole list is compared, so for uid 0 a single
    // stray line already fails the row.
    DebugCapture debug;
    warnIfNotRoot();
    QCOMPARE(debug.lines(), lines);
  }

  // Whatever the boxes, the window opens, sends its four requests in order
  // and one save when it is closed.
  void startAndClose_data() {
    QTest::addColumn<bool>("daemon");
    QTest::addColumn<int>("uid");
    QTest::addColumn<QStringList>("boxes");
    const QString noDaemon = "cannot open socket connection with daemon!";
    // The box text ends in an exclamation mark, the debug line of the test above does not; both
    // are matched whole.
    const QString notRoot = "root privileges needed!";
    QTest::newRow("root with daemon") << true << 0 << QStringList();
    QTest::newRow("user with daemon") << true << 1000 << QStringList{notRoot};
    QTest::newRow("root without daemon") << false << 0 << QStringList{noDaemon};
    // Both causes at once pin the order: the daemon box comes first, then the one about root.
    QTest::newRow("user without daemon")
        << false << 1000 << QStringList{noDaemon, notRoot};
  }

  void startAndClose() {
    QFETCH(bool, daemon);
    QFETCH(int, uid);
    QFETCH(QStringList, boxes);
    fakeUid = static_cast<uid_t>(uid);
    QTemporaryDir empty;
    // Declared before the window, so that a failed check, which returns early, destroys the window
    // first and the daemon run after it.
    std::unique_ptr<ScriptedDaemonRun> run;
    if (daemon) {
      run = std::make_unique<ScriptedDaemonRun>(QStringList{"until-closed"});
      QVERIFY2(run->started(), qPrintable(run->diagnostics()));
    } else {
      qputenv("LUMAPORT_SOCKET", unusedSocketPath(empty).toUtf8());
    }

    // Must be running before the window is built: the boxes open inside the MainWindow
    // constructor, which would otherwise wait for a user. That is also why the texts can be
    // compared before show().
    MessageBoxClicker user;
    auto window = std::make_unique<MainWindow>();
    QCOMPARE(user.texts(), boxes);
    QVERIFY(user.onlyOkButtons());
    window->show();
    for (const char* view : {"treeView_local", "treeView_remote"})
      QCOMPARE(window->findChild<QTreeView*>(view)->model()->rowCount(), 0);
    QCOMPARE(window->findChild<QLocalSocket*>()->state() ==
                 QLocalSocket::ConnectedState,
             daemon);

    // No event loop runs between closing and destruction, as when the
    // program's loop ends: the save request must still go out.
    window->close();
    window.reset();
    // The window is destroyed before the log is read, so the save is already in it. A second save
    // or a further request would make the list longer than five entries and fail the row.
    if (run) QCOMPARE(run->finishTypes(), kInitialRequests + QStringList{"save"});
  }

  void formShowsTheLocalTabAndBothTreesColumns_data() {
    // The trees share their header texts but not all widths: Location is 80 wide in the local tree
    // and 120 in the remote one, Name 150 and 120.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("localWidth");
    QTest::addColumn<int>("remoteWidth");
    QTest::newRow("0") << 0 << "Location" << 80 << 120;
    QTest::newRow("1") << 1 << "Description" << 120 << 120;
    QTest::newRow("2") << 2 << "Name" << 150 << 120;
    QTest::newRow("3") << 3 << "Authorization" << 50 << 50;
    QTest::newRow("4") << 4 << "Encrypyion" << 50 << 50;
    QTest::newRow("5") << 5 << "Compression" << 50 << 50;
    QTest::newRow("6") << 6 << "Port" << 50 << 50;
    QTest::newRow("7") << 7 << "State" << 100 << 100;
  }

  void formShowsTheLocalTabAndBothTreesColumns() {
    QFETCH(int, column);
    QFETCH(QString, header);
    QFETCH(int, localWidth);
    QFETCH(int, remoteWidth);
    QTemporaryDir empty;
    qputenv("LUMAPORT_SOCKET", unusedSocketPath(empty).toUtf8());
    // fakeUid keeps whatever an earlier test left, so the boxes are not counted here; the clicker
    // only keeps them from holding up the constructor.
    MessageBoxClicker user;
    MainWindow window;
    window.show();
    QCOMPARE(window.windowTitle(), QString("USB Device Server"));
    QCOMPARE(window.findChild<QTabWidget*>("tabWidget")->currentIndex(), 0);
    const std::pair<const char*, int> views[] = {{"treeView_local", localWidth},
                                                 {"treeView_remote", remoteWidth}};
    for (const auto& [name, width] : views) {
      auto* view = window.findChild<QTreeView*>(name);
      QCOMPARE(view->model()->columnCount(), 8);
      QCOMPARE(view->model()->headerData(column, Qt::Horizontal).toString(), header);
      // The last column also takes whatever room the view has left.
      if (column == view->model()->columnCount() - 1)
        QVERIFY(view->columnWidth(column) >= width);
      else
        QCOMPARE(view->columnWidth(column), width);
      QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
