// The Add, Delete, Connect and Disconnect buttons of the "Remote USB Devices"
// tab with each kind of selection, and their two dialogs: what reaches the
// daemon is read from the scripted daemon's log.
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include <functional>
#include <memory>

#include "debug_capture.h"
#include "mainwindow.h"
#include "message_box_clicker.h"
#include "remote_dialog_player.h"
#include "remote_events.h"
#include "scripted_daemon_run.h"
#include "window_session.h"

namespace {

// Host 10.0.0.1, hub usb1: p1 on 3240 needs no password, p2 on 3241 does.
const QStringList kPorts = {"disconnected 10.0.0.1:3240/usb1/p1",
                            "disconnected 10.0.0.1:3241/usb1/p2 auth"};

// What the daemon received besides the four requests at start and the save at
// close, after `act` on the window that the daemon sent `events` to.
QStringList requestsAfter(const QStringList& events,
                          const std::function<void(MainWindow&)>& act,
                          QStringList* debugLines = nullptr) {
  // Capturing starts before the window exists, because the wait below looks for the marker in
  // these lines and some tests search them for a typed password.
  DebugCapture debug;
  ScriptedDaemonRun run(scriptAfterStart(remoteEventLines(events), "events-sent"));
  // A failure comes back as a one-entry list of text, so the caller's QCOMPARE fails and prints
  // the reason.
  if (!run.started()) return {"daemon did not start: " + run.diagnostics()};
  MessageBoxClicker user;
  auto window = std::make_unique<MainWindow>();
  // The script was given this marker after the event lines. Acting before it shows up could mean
  // selecting in a tree that has no rows yet.
  if (!QTest::qWaitFor([&] { return debug.lines().contains("events-sent"); }))
    return {"events did not arrive"};
  act(*window);
  // The window goes before run.finish(), which needs its connection closed. The debug lines are
  // copied after that, so text logged while closing is included.
  window->close();
  window.reset();
  if (debugLines) *debugLines = debug.lines();
  const QStringList all = describeRemote(run.finish());
  // Five is the smallest complete log. With one request sent by `act` there are six entries, and
  // mid(4, 6 - 5) returns just that one; with none, mid(4, 0) is empty.
  if (all.size() < 5 || all.last() != "save") return {"unexpected: " + all.join(", ")};
  return all.mid(4, all.size() - 5);
}

// Selects a row of the remote tree: "none", "host", "hub", or "pN" for the
// N-th device row of the first hub.
void select(MainWindow& window, const QString& which) {
  auto* view = window.findChild<QTreeView*>("treeView_remote");
  const QAbstractItemModel* model = view->model();
  const QModelIndex host = model->index(0, 0);
  const QModelIndex hub = model->index(0, 0, host);
  // "none" matches no branch and leaves the current index alone. For "p2", mid(1) is "2", so row 1
  // under the hub is chosen: the number is a position, not the port's name.
  if (which == "host") view->setCurrentIndex(host);
  else if (which == "hub") view->setCurrentIndex(hub);
  else if (which.startsWith('p')) view->setCurrentIndex(model->index(which.mid(1).toInt() - 1, 0, hub));
}

// `button` must complete the object name of an existing button. click() runs the connected slots
// before it returns, so a modal dialog opened by one plays out inside this call; a disabled button
// does nothing.
void click(MainWindow& window, const QString& button) {
  window.findChild<QPushButton*>("pushButton_" + button)->click();
}

}  // namespace

// Qt Test calls each slot once for every row of its _data function, so every row gets its own
// daemon run and window. The player is built before requestsAfter() because a modal dialog would
// otherwise block with nobody to answer it.
class RemoteActionsTest : public QObject {
  Q_OBJECT

 private slots:
  void actionsOnTheSelectedRow_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QStringList>("sent");
    // Nine rows, three buttons by three selections, each expecting an empty list: without a device
    // row there is nothing to name in a request.
    for (const char* button : {"delete", "connect", "disconnect"})
      for (const char* selection : {"none", "host", "hub"})
        QTest::addRow("%s, %s selected", button, selection) << button << selection << QStringList();
    QTest::newRow("delete, device selected")
        << "delete" << "p1" << QStringList{"remote_delete 10.0.0.1:3240/usb1/p1"};
    QTest::newRow("connect, device without password selected")
        << "connect" << "p1" << QStringList{"remote_connect 10.0.0.1:3240/usb1/p1 flag=true"};
    QTest::newRow("disconnect, device selected")
        << "disconnect" << "p2" << QStringList{"remote_disconnect 10.0.0.1:3241/usb1/p2 auth"};
  }

  void actionsOnTheSelectedRow() {
    QFETCH(QString, button);
    QFETCH(QString, selection);
    QFETCH(QStringList, sent);
    // This player only records. A dialog that opened would leave its class name in met(), so the
    // empty value checked last shows that none came up.
    RemoteDialogPlayer player([](QDialog*) {});
    QCOMPARE(requestsAfter(kPorts,
                           [&](MainWindow& window) {
                             select(window, selection);
                             click(window, button);
                           }),
             sent);
    QCOMPARE(player.met(), QByteArray());
  }

  // Whether a password is asked for follows the text stored with the row,
  // not the "Authorization" cell that later reports refresh.
  void passwordDialogFollowsTheStoredText_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("dialog");
    QTest::addColumn<QStringList>("sent");
    // Both events name the same port, so the second refreshes the row made by the first. The
    // request lacks the auth mark although the last event had it; the next row is the reverse.
    QTest::newRow("cell says Yes, stored text no password")
        << QStringList{"disconnected h:1/u/p1", "disconnected h:1/u/p1 auth"} << QByteArray()
        << QStringList{"remote_connect h:1/u/p1 flag=true"};
    QTest::newRow("cell says No, stored text wants a password")
        << QStringList{"disconnected h:1/u/p1 auth", "disconnected h:1/u/p1"}
        << QByteArray("Dialog_password")
        << QStringList{"remote_connect h:1/u/p1 auth password=pw flag=true"};
  }

  void passwordDialogFollowsTheStoredText() {
    QFETCH(QStringList, events);
    QFETCH(QByteArray, dialog);
    QFETCH(QStringList, sent);
    RemoteDialogPlayer player([](QDialog* d) {
      d->findChild<QLineEdit*>("lineEdit")->setText("pw");
      clickOk(d);
    });
    QCOMPARE(requestsAfter(events,
                           [](MainWindow& window) {
                             select(window, "p1");
                             click(window, "connect");
                           }),
             sent);
    QCOMPARE(player.met(), dialog);
  }

  void passwordDialog_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("OK with a password")
        << "s3cret pass" << true
        << QStringList{"remote_connect 10.0.0.1:3241/usb1/p2 auth password=s3cret pass flag=true"};
    // An empty field is sent as no password member at all, or describeRemote() would print
    // "password=". Cancelling, in the next row, drops what was typed but still connects.
    QTest::newRow("OK with an empty field")
        << "" << true << QStringList{"remote_connect 10.0.0.1:3241/usb1/p2 auth flag=true"};
    QTest::newRow("Cancel after typing")
        << "s3cret" << false << QStringList{"remote_connect 10.0.0.1:3241/usb1/p2 auth flag=true"};
  }

  void passwordDialog() {
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QStringList, sent);
    QStringList form;
    RemoteDialogPlayer player([&](QDialog* dialog) {
      auto* field = dialog->findChild<QLineEdit*>("lineEdit");
      // Read before typing, so the values describe the form as it opened. The three flags become
      // "1" for hidden echo, focus in the field and the stay-on-top hint.
      form << dialog->windowTitle() << field->placeholderText()
           << QString::number(field->echoMode() == QLineEdit::Password)
           << QString::number(dialog->focusWidget() == field)
           << QString::number(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
      QTest::keyClicks(field, typed);
      ok ? clickOk(dialog) : clickCancel(dialog);
    });
    QStringList debug;
    QCOMPARE(requestsAfter(kPorts,
                           [](MainWindow& window) {
                             select(window, "p2");
                             click(window, "connect");
                           },
                           &debug),
             sent);
    QCOMPARE(form, QStringList({"Password", "password", "1", "1", "1"}));
    // Every string contains the empty string, so the row with nothing typed has to skip this
    // check.
    if (!typed.isEmpty()) QVERIFY(!debug.join('\n').contains(typed));
  }

  // The server of a port connected by key forgot the key: the window asks
  // for the password by itself, once however often it is told, and connects
  // with what is typed.
  void forgottenKeyAsksThePasswordAgain_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("sent");
    const QStringList waiting = kPorts + QStringList{"reconnecting 10.0.0.1:3241/usb1/p2 auth",
                                                     "password 10.0.0.1:3241/usb1/p2 auth"};
    const QStringList connect{
        "remote_connect 10.0.0.1:3241/usb1/p2 auth password=s3cret pass flag=true"};
    QTest::newRow("OK with a password") << waiting << true << connect;
    QTest::newRow("told twice, asked once")
        << waiting + QStringList{"password 10.0.0.1:3241/usb1/p2 auth"} << true << connect;
    // Cancel sends nothing here, unlike cancelling after a click on Connect, which still sends a
    // request without a password.
    QTest::newRow("Cancel") << waiting << false << QStringList();
  }

  void forgottenKeyAsksThePasswordAgain() {
    QFETCH(QStringList, events);
    QFETCH(bool, ok);
    QFETCH(QStringList, sent);
    int dialogs = 0;
    // Built before requestsAfter() starts, since an event opens the dialog and it may come up
    // while the marker is still awaited.
    RemoteDialogPlayer player([&](QDialog* dialog) {
      ++dialogs;
      QTest::keyClicks(dialog->findChild<QLineEdit*>("lineEdit"), "s3cret pass");
      ok ? clickOk(dialog) : clickCancel(dialog);
    });
    QStringList debug;
    QCOMPARE(requestsAfter(events,
                           [&](MainWindow&) {
                             // No button is clicked. This keeps the window open until the player
                             // has met the dialog; otherwise the window could be closed before it
                             // asked.
                             QVERIFY(QTest::qWaitFor([&] { return !player.met().isEmpty(); }));
                           },
                           &debug),
             sent);
    QCOMPARE(player.met(), QByteArray("Dialog_password"));
    QCOMPARE(dialogs, 1);
    QVERIFY(!debug.join('\n').contains("s3cret"));
  }

  void addDialog_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");  // -1: left as it is
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("host and TCP port")
        << "10.0.0.9" << 4000 << true
        << QStringList{"remote_add 10.0.0.9:4000/TDManualHub/TDManualPort"};
    QTest::newRow("host and the offered TCP port")
        << "server.lan" << -1 << true
        << QStringList{"remote_add server.lan:1025/TDManualHub/TDManualPort"};
    QTest::newRow("highest TCP port")
        << "h" << 65535 << true << QStringList{"remote_add h:65535/TDManualHub/TDManualPort"};
    QTest::newRow("Cancel") << "10.0.0.9" << 4000 << false << QStringList();
    QTest::newRow("untouched form: no host, no device") << "" << -1 << true << QStringList();
    // 0 lies within the spin box's range, so it can be entered and accepted, but no request
    // follows.
    QTest::newRow("TCP port 0 is no device") << "h" << 0 << true << QStringList();
  }

  void addDialog() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, ok);
    QFETCH(QStringList, sent);
    QStringList form;
    RemoteDialogPlayer player([&](QDialog* dialog) {
      auto* spin = dialog->findChild<QSpinBox*>("spinBox");
      form << dialog->windowTitle() << QString::number(spin->value())
           << QString::number(spin->minimum()) << QString::number(spin->maximum())
           << dialog->findChild<QTextEdit*>("textEdit")->toPlainText();
      QTest::keyClicks(dialog->findChild<QTextEdit*>("textEdit"), host);
      if (port >= 0) spin->setValue(port);
      ok ? clickOk(dialog) : clickCancel(dialog);
    });
    QCOMPARE(requestsAfter({}, [](MainWindow& window) { click(window, "add"); }), sent);
    QCOMPARE(form, QStringList({"Add remote USB device", "1025", "0", "65535", ""}));
  }
};

// Supplies main() with an application object. The moc include must follow because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(RemoteActionsTest)
#include "remote_actions_test.moc"
