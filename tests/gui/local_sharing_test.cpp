// Sharing local devices from the window against the scripted daemon: the
// requests that Share, Unshare, Unshare all, Disable current connection and
// the description change send, the port the share dialog suggests, and the
// sharing columns that the daemon's events write.
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "debug_capture.h"
#include "device_data.h"
#include "mainwindow.h"
#include "scripted_daemon_run.h"
#include "sharing_modal_driver.h"
#include "window_session.h"

namespace {

// closeAndRequests compares the start of the daemon's log with this list, so both the members and
// their order count. If the window asked for something else at startup, the tests that go through
// it would get {"?"}.
const QStringList kInitialRequests = {"enum_local", "enum_remote", "enum_shared",
                                      "get_compression"};

// A listed device with descriptor data.
QStringList listed(const QString& devname) {
  // The plug event comes first because descriptor data for a device without a row is dropped. The
  // descriptor data is needed too: Share opens no dialog for a row that lacks it.
  return {sendLine({{"type", "local_plug"}, {"devname", devname}, {"ports", 0},
                    {"name", "Device " + devname}, {"flag", true}}),
          sendLine({{"type", "local_info"},
                    {"devname", devname},
                    {"info", QJsonObject{{"vendor_id", 0x046d},
                                         {"product_id", 0xc52b},
                                         {"product", "Receiver"}}}})};
}

// A sharing event in a short form:
//   "shared|unshared|acquired|released DEVNAME PORT [auth] [enc] [comp]
//    [client=C] [password=P] [nick=N...]" (the nick is the rest of the line).
QString sharingEvent(const QString& shorthand) {
  // value() yields an empty string past the end, so a missing port becomes 0 and a missing name
  // stays empty instead of failing.
  const QStringList words = shorthand.split(' ');
  const QString kind = words.value(0);
  // The options, the nick, the password and the client are left out of the object unless the
  // shorthand names them, so the window also gets events without these members.
  QJsonObject device{{"remote", false}, {"port", words.value(2).toInt()},
                     {"host", ""},      {"reverse_host", ""},
                     {"devname", words.value(1)}, {"hub", ""},
                     {"usbport", ""},   {"name", "Receiver"}};
  for (int i = 3; i < words.size(); ++i) {
    const QString& word = words[i];
    if (word == "auth" || word == "enc" || word == "comp") device[word] = true;
    if (word.startsWith("client=")) device["shared_with"] = word.mid(7);
    if (word.startsWith("password=")) device["password"] = word.mid(9);
    // The nick was split at its blanks and is joined again from here: "nick=Desk printer" gives
    // "Desk printer" after the five characters of "nick=" are cut. Leaving the loop keeps a nick
    // word such as "auth" from being taken for an option, which is why the nick has to come last.
    if (word.startsWith("nick=")) {
      device["nick"] = words.mid(i).join(' ').mid(5);
      break;
    }
  }
  // Two message types with one flag cover the four kinds: "released" becomes local_client with
  // flag false, "shared" becomes local_share with flag true.
  const bool local = kind == "shared" || kind == "unshared";
  return sendLine({{"type", local ? "local_share" : "local_client"},
                   {"flag", kind == "shared" || kind == "acquired"},
                   {"device", device}});
}

// Rows 1-1 and 1-2 with descriptor data, then the events.
QStringList twoRowsThen(const QStringList& events) {
  // The rows have to exist before the events arrive, since a sharing event for a device without a
  // row changes nothing. The result always lists 1-1 as row 0 and 1-2 as row 1, which the tests
  // rely on when they select by number.
  QStringList lines = listed("1-1") + listed("1-2");
  for (const QString& event : events) lines << sharingEvent(event);
  return lines;
}

// A missing member reads as "no", just like one that is false, so the expected texts do not tell
// the two apart.
QString flag(const QJsonObject& device, const char* name) {
  return QString(" %1=%2").arg(name, device.value(name).toBool() ? "yes" : "no");
}

// A request after the initial ones: its type and, for a device, the members
// the window fills; a share's password as given or "none".
QString requestLine(const QJsonObject& request) {
  QString line = request.value("type").toString();
  const QJsonObject device = request.value("device").toObject();
  // Requests without a device object, such as unshare_all or save, come out as the bare type,
  // which is what the comparison with kInitialRequests needs.
  if (device.isEmpty()) return line;
  // An empty host leaves nothing between the signs, as in "unshare 1-1@:3240".
  line += " " + device.value("devname").toString() + "@" +
          device.value("reverse_host").toString() + ":" +
          QString::number(device.value("port").toInt());
  // "unshare" does not start with "share", so it ends after the port and its options are not
  // compared.
  if (line.startsWith("share")) {
    line += flag(device, "auth") + flag(device, "enc") + flag(device, "comp");
    // The default applies when the member is absent or not a string. A password sent as an empty
    // string would show as "password=" and so fail against "none".
    line += " password=" + device.value("password").toString("none");
    line += " nick=" + device.value("nick").toString();
  }
  return line;
}

template <typename T>
T* child(QWidget* parent, const char* name) {
  // findChild searches the whole widget tree below the parent, which keeps ownership. A missing
  // name aborts the test program with that name in the message, so callers can use the result
  // without a null check.
  T* widget = parent->findChild<T*>(name);
  if (!widget) qFatal("no %s", name);
  return widget;
}

// The sharing columns of a row, then the device it keeps:
// "Description|Authorization|Encrypyion|Compression|Port|State|kept", where
// kept is the device text, with " password" when it holds one, or "-".
QString sharingColumns(const QAbstractItemModel* model, int row) {
  QStringList cells;
  // Columns 0 and 2 are left out because sharing events are not expected to write them. Six cells
  // and the kept device make six bars: a fresh row, whose description is one blank, reads "
  // ||||||-".
  for (int column : {1, 3, 4, 5, 6, 7}) cells << model->index(row, column).data().toString();
  // The kept device hangs on the Description cell under DeviceDataRole, apart from the text that
  // the cell shows.
  const QVariant kept = model->index(row, 1).data(DeviceDataRole);
  if (kept.isNull()) {
    cells << "-";
  } else {
    const Device device = kept.value<Device>();
    // hasPassword is asked separately, so a kept password changes the line whatever asString
    // prints.
    cells << QString::fromStdString(device.asString(false)) +
                 (device.hasPassword() ? " password" : "");
  }
  return cells.join('|');
}

// The share dialog's options as "port|comp enc|auth|pass pass2|description",
// the port as P when it is one the window may have suggested first.
QString shareOptions(QWidget* dialog) {
  const int port = child<QSpinBox>(dialog, "spinBox_port")->value();
  // The first suggestion is not a fixed number, so a port in this range is shown as P. A test that
  // wants to see the exact port has to use one outside it, such as 4000.
  const bool suggested = port >= 20000 && port <= 30000;
  auto on = [&](const char* name) {
    return child<QCheckBox>(dialog, name)->isChecked() ? QString("on") : QString("off");
  };
  // With nothing filled in, the two password fields leave the blank between them and the
  // description leaves nothing: "P|off off|off| |".
  return QStringList{suggested ? QString("P") : QString::number(port),
                     on("checkBox_compression") + ' ' + on("checkBox_encryption"),
                     on("checkBox_auth"),
                     child<QLineEdit>(dialog, "lineEdit_pass")->text() + ' ' +
                         child<QLineEdit>(dialog, "lineEdit_pass2")->text(),
                     child<QLineEdit>(dialog, "lineEdit_description")->text()}
      .join('|');
}

}  // namespace

// A test opens the window with open(), works on the view through the small helpers and ends with
// closeAndRequests(), which compares what reached the daemon. Model checks must come before that
// last call, because it destroys the window.
class LocalSharingTest : public QObject {
  Q_OBJECT

 private:
  // Members are destroyed in reverse order, so the window goes first, then the daemon run, then
  // the capture; cleanup() keeps to the same order.
  std::unique_ptr<DebugCapture> debug_;
  std::unique_ptr<ScriptedDaemonRun> run_;
  std::unique_ptr<MainWindow> window_;

  // Opens the window on a daemon that sends `events` after the initial
  // requests; returns once the window has handled them.
  bool open(const QStringList& events) {
    // The capture has to exist before the window does, since the wait below looks for the marker
    // among the lines it has collected.
    debug_ = std::make_unique<DebugCapture>();
    run_ = std::make_unique<ScriptedDaemonRun>(scriptAfterStart(events, "events-sent"));
    // The diagnostics go out as a warning because the caller's QVERIFY would otherwise report just
    // a false value.
    if (!run_->started()) {
      qWarning("%s", qPrintable(run_->diagnostics()));
      return false;
    }
    window_ = std::make_unique<MainWindow>();
    window_->show();
    // qWaitFor runs the event loop while it waits and gives false on a timeout, so a daemon that
    // stops halfway fails the test rather than hanging it.
    return QTest::qWaitFor([&] { return debug_->lines().contains("events-sent"); });
  }

  // Closes the window; the requests it sent after the initial ones, the
  // closing save left out. {"?"} when the daemon's log is not as expected.
  QStringList closeAndRequests() {
    // Closing makes the window send its save, and destroying it ends its part in the run. The log
    // is read after both, so that the save is in it.
    window_->close();
    window_.reset();
    const QList<QJsonObject> requests = run_->finish();
    QStringList lines;
    for (const QJsonObject& request : requests) lines << requestLine(request);
    // Short logs are handled without a crash: mid() gives a shorter list, which differs from the
    // four initial requests, and value(-1) on an empty list gives an empty string.
    if (lines.mid(0, 4) != kInitialRequests || lines.value(lines.size() - 1) != "save")
      return {"?"};
    // Five lines are dropped, four at the front and the save at the end. A log of six lines gives
    // mid(4, 1), the one request in between; a log of five gives an empty list. The check above
    // rules out fewer, so the length cannot go negative.
    return lines.mid(4, lines.size() - 5);
  }

  QTreeView* localView() { return child<QTreeView>(window_.get(), "treeView_local"); }
  // The cast is needed for item(), which the plain model interface lacks. It gives null if the
  // view is ever put behind a proxy model.
  QStandardItemModel* localModel() {
    return qobject_cast<QStandardItemModel*>(localView()->model());
  }
  void select(int row) { localView()->setCurrentIndex(localModel()->index(row, 0)); }
  // QPushButton::click() does nothing on a disabled button, so a test that expects no request
  // passes whether the window disables the button or ignores the click.
  void click(const char* button) { child<QPushButton>(window_.get(), button)->click(); }

 private slots:
  // Qt Test calls this after every data row, also when a QVERIFY has returned early, so a failed
  // row does not leave its window or daemon to the next one. After closeAndRequests() window_ is
  // already null and resetting it again is harmless.
  void cleanup() {
    window_.reset();
    run_.reset();
    debug_.reset();
  }

  void eventsRewriteTheRow_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");
    // A fresh row has one blank as its description. Rows that an event has written without a nick
    // have an empty one, so the tests can tell them apart.
    const QString untouched = " ||||||-";
    // The cell shows the nick as sent, while the kept device text holds it encoded as
    // "Desk%20printer".
    QTest::newRow("shared") << QStringList{"shared 1-1 3240 auth comp nick=Desk printer"}
                            << QStringList{"Desk printer|Yes|No|Yes|3240|Shared|"
                                           "local:1-1@3240,auth,comp,nick=Desk%20printer",
                                           untouched};
    QTest::newRow("shared with an empty nick")
        << QStringList{"shared 1-2 4000 enc"}
        << QStringList{untouched, "|No|Yes|No|4000|Shared|local:1-2@4000,enc"};
    // Compared with a plain shared row, the client appears in the State text but not in the kept
    // device.
    QTest::newRow("acquired")
        << QStringList{"shared 1-1 3240 nick=Desk", "acquired 1-1 3240 client=10.0.0.7:51000 nick=Desk"}
        << QStringList{"Desk|No|No|No|3240|Shared with 10.0.0.7:51000|local:1-1@3240,nick=Desk",
                       untouched};
    QTest::newRow("acquired by an empty client")
        << QStringList{"shared 1-1 3240", "acquired 1-1 3240"}
        << QStringList{"|No|No|No|3240|Shared with |local:1-1@3240", untouched};
    QTest::newRow("acquired without a shared event before")
        << QStringList{"acquired 1-2 5000 auth client=peer nick=Scanner"}
        << QStringList{untouched,
                       "Scanner|Yes|No|No|5000|Shared with peer|local:1-2@5000,auth,nick=Scanner"};
    // The released event differs from the earlier ones in both enc and nick, which shows that the
    // columns are filled from the latest event and not from what the row kept.
    QTest::newRow("released takes the event's values")
        << QStringList{"shared 1-1 3240 nick=Desk", "acquired 1-1 3240 client=peer nick=Desk",
                       "released 1-1 3240 enc nick=Front"}
        << QStringList{"Front|No|Yes|No|3240|Shared|local:1-1@3240,enc,nick=Front", untouched};
    // The event still carries auth and a nick, yet the columns end up empty and the kept device is
    // dropped.
    QTest::newRow("unshared empties the columns")
        << QStringList{"shared 1-1 3240 auth nick=Desk", "unshared 1-1 3240 auth nick=Desk"}
        << QStringList{"||||||-", untouched};
    QTest::newRow("unshared without a shared event before")
        << QStringList{"unshared 1-2 3240"} << QStringList{untouched, "||||||-"};
    // 1-1.2 and 1-10 begin with the key of row 0, so a search by prefix would write to the wrong
    // row here.
    QTest::newRow("events for a device without a row change nothing")
        << QStringList{"shared 1-1.2 3240 nick=X", "acquired 1-10 3240 client=peer",
                       "released 2-1 3240", "unshared 3-1 3240"}
        << QStringList{untouched, untouched};
    QTest::newRow("a password in an event is not kept")
        << QStringList{"shared 1-1 3240 auth password=Leaked nick=Desk"}
        << QStringList{"Desk|Yes|No|No|3240|Shared|local:1-1@3240,auth,nick=Desk", untouched};
  }

  void eventsRewriteTheRow() {
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    QVERIFY(open(twoRowsThen(events)));
    QStringList shown;
    // The loop covers all rows of the model, so a row added by an event makes the lists differ in
    // length.
    for (int row = 0; row < localModel()->rowCount(); ++row)
      shown << sharingColumns(localModel(), row);
    QCOMPARE(shown, rows);
    QCOMPARE(localModel()->index(0, 0).data().toString(), QString("1-1"));
    // Handling the daemon's events must not make the window send anything back.
    QCOMPARE(closeAndRequests(), QStringList());
  }

  void shareSendsWhatTheUserChose_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("options");  // "comp", "enc", "port=N", "nick=..."
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("request");  // P: the suggested port
    QTest::newRow("defaults")
        << "" << "" << "" << "share 1-2@:P auth=no enc=no comp=no password=none nick=";
    // The nick stands last because the test takes everything after "nick=", including the trailing
    // blank that has to survive into the request.
    QTest::newRow("every option")
        << "desk.lan" << "comp enc port=4000 nick=Ünïcode desk " << "S3cret"
        << QString::fromUtf8(
               "share 1-2@desk.lan:4000 auth=yes enc=yes comp=yes password=S3cret "
               "nick=Ünïcode desk ");
    QTest::newRow("host of blanks passed on")
        << "  " << "" << "" << "share 1-2@  :P auth=no enc=no comp=no password=none nick=";
  }

  void shareSendsWhatTheUserChose() {
    QFETCH(QString, host);
    QFETCH(QString, options);
    QFETCH(QString, password);
    QFETCH(QString, request);
    QVERIFY(open(twoRowsThen({})));
    select(1);
    int suggested = 0;
    SharingModalDriver user;
    // The answer is queued before the click because done() is checked as soon as click() returns.
    // The lambda writes to locals of this function by reference, so it must run before the
    // function ends.
    user.expect("Dialog_share", [&](QWidget* dialog) {
      // The suggestion is read before setValue can replace it, as the expected request may need
      // it.
      suggested = child<QSpinBox>(dialog, "spinBox_port")->value();
      child<QLineEdit>(dialog, "lineEdit_host")->setText(host);
      // contains() looks through the whole string, nick included, so a nick in the data must not
      // contain "comp" or "enc" unless that option is meant.
      child<QCheckBox>(dialog, "checkBox_compression")->setChecked(options.contains("comp"));
      child<QCheckBox>(dialog, "checkBox_encryption")->setChecked(options.contains("enc"));
      // From "comp enc port=4000 nick=..." the first section leaves "4000 nick=..." and the second
      // cuts at the blank, giving 4000. Without "port=" the spin box keeps the suggestion.
      if (options.contains("port="))
        child<QSpinBox>(dialog, "spinBox_port")
            ->setValue(options.section("port=", 1).section(' ', 0, 0).toInt());
      if (options.contains("nick="))
        child<QLineEdit>(dialog, "lineEdit_description")->setText(options.section("nick=", 1));
      child<QCheckBox>(dialog, "checkBox_auth")->setChecked(!password.isEmpty());
      child<QLineEdit>(dialog, "lineEdit_pass")->setText(password);
      child<QLineEdit>(dialog, "lineEdit_pass2")->setText(password);
      clickButton(dialog, QDialogButtonBox::Ok);
    });
    click("pushButton_share");
    QVERIFY(user.done());
    QCOMPARE(user.unexpected(), QStringList());
    // ":P " is replaced by the port read in the dialog, for example ":20001 ". A request with its
    // own port has no such text and stays as it is.
    QCOMPARE(closeAndRequests(),
             QStringList{QString(request).replace(":P ", ":" + QString::number(suggested) + " ")});
  }

  // The dialog suggests a port from 20000 to 30000 at first, one higher
  // after each accepted dialog, the same after a cancelled one.
  void suggestedPortRisesWithEveryShare() {
    QVERIFY(open(listed("1-1") + listed("1-2") + listed("1-3")));
    QList<int> suggested;
    SharingModalDriver user;
    auto answer = [&](int button, int port) {
      // button and port are copied because the lambda runs after answer() has returned; the list
      // and the driver outlive it and are captured by reference. Port 0 means that the suggestion
      // is kept.
      user.expect("Dialog_share", [&, button, port](QWidget* dialog) {
        auto* spin = child<QSpinBox>(dialog, "spinBox_port");
        suggested << spin->value();
        if (port) spin->setValue(port);
        clickButton(dialog, button);
      });
    };
    answer(QDialogButtonBox::Ok, 0);
    answer(QDialogButtonBox::Cancel, 0);
    answer(QDialogButtonBox::Ok, 40000);
    answer(QDialogButtonBox::Ok, 0);
    // Row 1 comes twice, first for the cancelled dialog and then for the accepted one. With a
    // first suggestion of 25000 the four dialogs show 25000, 25001, 25001 and 25002.
    for (int row : {0, 1, 1, 2}) {
      select(row);
      click("pushButton_share");
    }
    QVERIFY(user.done());
    QCOMPARE(user.unexpected(), QStringList());
    // The size is checked before the first element is read, since a dialog that did not open would
    // leave the list short.
    QCOMPARE(suggested.size(), 4);
    const int first = suggested[0];
    QVERIFY2(first >= 20000 && first <= 30000, qPrintable(QString::number(first)));
    // The third dialog was accepted with 40000, yet the fourth suggests first + 2: the next port
    // follows from the suggestion and not from what the user typed.
    QCOMPARE(suggested, (QList<int>{first, first + 1, first + 1, first + 2}));
    const QString rest = " auth=no enc=no comp=no password=none nick=";
    QCOMPARE(closeAndRequests(),
             (QStringList{"share 1-1@:" + QString::number(first) + rest,
                          "share 1-2@:40000" + rest,
                          "share 1-3@:" + QString::number(first + 2) + rest}));
  }

  void shareOpensTheDialogOnlyForAnUnsharedRow_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("row");        // -1: none selected; 2: no descriptor data
    QTest::addColumn<QString>("shown");  // the dialog's options, "" if none opens
    QTest::newRow("nothing selected") << QStringList() << -1 << "";
    QTest::newRow("no descriptor data") << QStringList() << 2 << "";
    QTest::newRow("shared") << QStringList{"shared 1-1 3240"} << 0 << "";
    QTest::newRow("shared with a client")
        << QStringList{"shared 1-1 3240", "acquired 1-1 3240 client=peer"} << 0 << "";
    // The earlier share had compression and a nick. Neither may turn up in the dialog, because
    // unsharing drops the kept device.
    QTest::newRow("shared, then unshared: suggested port, no options")
        << QStringList{"shared 1-1 3240 comp nick=Desk", "unshared 1-1 3240"} << 0
        << "P|off off|off| |";
    QTest::newRow("never shared") << QStringList() << 1 << "P|off off|off| |";
  }

  // Every dialog that opens is cancelled: nothing is ever sent.
  void shareOpensTheDialogOnlyForAnUnsharedRow() {
    QFETCH(QStringList, events);
    QFETCH(int, row);
    QFETCH(QString, shown);
    // 1-3 gets a plug event without descriptor data, which makes it the row that cannot be shared.
    QVERIFY(open(twoRowsThen(events) +
                 QStringList{sendLine({{"type", "local_plug"}, {"devname", "1-3"},
                                       {"ports", 0}, {"name", "Mouse"}, {"flag", true}})}));
    QCOMPARE(localModel()->rowCount(), 3);
    if (row >= 0) select(row);
    QStringList seen;
    SharingModalDriver user;
    // When no dialog is due none is announced, so one that opens anyway is reported by
    // unexpected().
    if (!shown.isEmpty())
      user.expect("Dialog_share", [&](QWidget* dialog) {
        seen << shareOptions(dialog);
        clickButton(dialog, QDialogButtonBox::Cancel);
      });
    click("pushButton_share");
    QVERIFY(user.done());
    QCOMPARE(user.unexpected(), QStringList());
    QCOMPARE(seen, shown.isEmpty() ? QStringList() : QStringList{shown});
    QCOMPARE(closeAndRequests(), QStringList());
  }

  // The dialog takes its options from the device a row keeps; the window
  // itself only ever keeps one while the row reads as shared, so the test
  // clears the State text. A password the daemon sent never reaches it.
  void shareDialogTakesTheKeptDeviceButNoPassword() {
    QVERIFY(open(twoRowsThen({"shared 1-1 4000 auth comp password=Leaked nick=Desk"})));
    // Clearing column 7 makes the row look unshared while column 1 still holds the device, so
    // Share opens the dialog with the kept options.
    localModel()->item(0, 7)->setText(QString());
    select(0);
    QStringList seen;
    SharingModalDriver user;
    user.expect("Dialog_share", [&](QWidget* dialog) {
      seen << shareOptions(dialog);
      clickButton(dialog, QDialogButtonBox::Ok);
    });
    click("pushButton_share");
    QVERIFY(user.done());
    QCOMPARE(seen, QStringList{"4000|on off|on| |Desk"});
    // Authorization was ticked in the dialog but no password was typed, so the request goes out
    // with auth=no and no password.
    QCOMPARE(closeAndRequests(),
             QStringList{"share 1-1@:4000 auth=no enc=no comp=yes password=none nick=Desk"});
  }

  void actionsOnTheSelectedRow_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("row");  // -1: none selected
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("sent");
    const QStringList shared = {"shared 1-1 3240 auth nick=Desk"};
    const QStringList unshared = {"shared 1-1 3240", "unshared 1-1 3240"};
    for (const char* button : {"pushButton_unshare", "pushButton_break"}) {
      // Cuts the eleven characters of "pushButton_", leaving "unshare" or "break" for the row's
      // name.
      const QString name = QString(button).mid(11);
      QTest::addRow("%s, nothing selected", qPrintable(name))
          << shared << -1 << button << QStringList();
      QTest::addRow("%s, never shared", qPrintable(name))
          << shared << 1 << button << QStringList();
      QTest::addRow("%s, shared then unshared", qPrintable(name))
          << unshared << 0 << button << QStringList();
    }
    QTest::newRow("unshare, shared")
        << shared << 0 << "pushButton_unshare" << QStringList{"unshare 1-1@:3240"};
    QTest::newRow("break, shared")
        << shared << 0 << "pushButton_break" << QStringList{"disconnect_client 1-1@:3240"};
    // No shared event came before, so the acquired event alone is enough for the row to count as
    // shared.
    QTest::newRow("break, held by a client")
        << QStringList{"acquired 1-2 3300 client=peer"} << 1 << "pushButton_break"
        << QStringList{"disconnect_client 1-2@:3300"};
    QTest::newRow("unshare all, nothing shared or selected")
        << QStringList() << -1 << "pushButton_unshareall" << QStringList{"unshare_all"};
    QTest::newRow("unshare all, an unshared row selected")
        << shared << 1 << "pushButton_unshareall" << QStringList{"unshare_all"};
  }

  void actionsOnTheSelectedRow() {
    QFETCH(QStringList, events);
    QFETCH(int, row);
    QFETCH(QString, button);
    QFETCH(QStringList, sent);
    QVERIFY(open(twoRowsThen(events)));
    if (row >= 0) select(row);
    // Taken before the click, to show that the window leaves the columns alone until an event
    // arrives.
    const QString before = sharingColumns(localModel(), 0) + sharingColumns(localModel(), 1);
    SharingModalDriver user;
    click(qPrintable(button));
    QCOMPARE(user.unexpected(), QStringList());
    // The rows wait for the daemon's answer.
    QCOMPARE(sharingColumns(localModel(), 0) + sharingColumns(localModel(), 1), before);
    QCOMPARE(closeAndRequests(), sent);
  }

  void descriptionChange_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");  // "cancel": the user cancels; "-": no dialog
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QStringList>("sent");
    // auth=yes stands beside password=none because the row keeps the authorization flag but not
    // the password that came with the event.
    const QString rest = " auth=yes enc=no comp=yes password=none nick=";
    QTest::newRow("Location column") << 0 << 0 << "-" << "Desk" << QStringList();
    QTest::newRow("State column") << 0 << 7 << "-" << "Desk" << QStringList();
    QTest::newRow("row not shared") << 1 << 1 << "-" << " " << QStringList();
    QTest::newRow("unchanged") << 0 << 1 << "Desk" << "Desk" << QStringList();
    QTest::newRow("cancelled") << 0 << 1 << "cancel" << "Desk" << QStringList();
    QTest::newRow("new text")
        << 0 << 1 << "Front desk " << "Front desk "
        << QStringList{"share 1-1@:3240" + rest + "Front desk "};
    // The comparison with the old text is case-sensitive, so "desk" for "Desk" counts as a change
    // and is sent.
    QTest::newRow("differs in case only")
        << 0 << 1 << "desk" << "desk" << QStringList{"share 1-1@:3240" + rest + "desk"};
    QTest::newRow("emptied") << 0 << 1 << "" << "" << QStringList{"share 1-1@:3240" + rest};
  }

  void descriptionChange() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, cell);
    QFETCH(QStringList, sent);
    QVERIFY(open(twoRowsThen({"shared 1-1 3240 auth comp password=Leaked nick=Desk"})));
    QStringList selected;
    SharingModalDriver user;
    if (typed != "-")
      user.expect("Dialog_change_description", [&](QWidget* dialog) {
        auto* line = child<QLineEdit>(dialog, "lineEdit");
        // Read before setText, which would clear the selection. Getting "Desk" shows that the
        // dialog opens with the old text fully selected.
        selected << line->selectedText();
        if (typed == "cancel") {
          line->setText("typed, then cancelled");
          clickButton(dialog, QDialogButtonBox::Cancel);
          return;
        }
        line->setText(typed);
        clickButton(dialog, QDialogButtonBox::Ok);
      });
    // The signal is emitted directly with the wanted index, so the test does not depend on where
    // the cell is on screen.
    emit localView()->doubleClicked(localModel()->index(row, column));
    QVERIFY(user.done());
    QCOMPARE(user.unexpected(), QStringList());
    QCOMPARE(selected, typed == "-" ? QStringList() : QStringList{"Desk"});
    // Shown at once: the scripted daemon does not answer.
    QCOMPARE(localModel()->index(row, 1).data().toString(), cell);
    QCOMPARE(closeAndRequests(), sent);
  }

  // The device is pulled out while the description dialog is open: its row
  // is gone when the user confirms, and nothing is re-shared. The test asks
  // for a compression change from inside the dialog; the daemon answers it
  // with the unplug event.
  void descriptionChangeForADeviceGoneMeanwhile() {
    // open() does not fit here, as the daemon has to hold back the unplug event until the test
    // asks for it; the script and the start are therefore spelled out.
    debug_ = std::make_unique<DebugCapture>();
    QStringList script = {"expect enum_local", "expect enum_remote", "expect enum_shared",
                          "expect get_compression"};
    script << twoRowsThen({"shared 1-1 3240 nick=Desk"});
    script << "expect set_compression"
           << sendLine({{"type", "local_plug"}, {"devname", "1-1"}, {"ports", 0},
                        {"name", ""}, {"flag", false}})
           << "until-closed";
    run_ = std::make_unique<ScriptedDaemonRun>(script);
    QVERIFY2(run_->started(), qPrintable(run_->diagnostics()));
    window_ = std::make_unique<MainWindow>();
    QTRY_COMPARE(localModel()->index(0, 1).data().toString(), QString("Desk"));

    bool rowGone = false;
    SharingModalDriver user;
    user.expect("Dialog_change_description", [&](QWidget* dialog) {
      child<QAction>(window_.get(), "actionbest_speed")->trigger();
      // The wait runs the event loop inside the dialog's handler, so the row disappears while the
      // dialog is still open. The result is stored because QVERIFY in the lambda would leave just
      // the lambda.
      rowGone = QTest::qWaitFor([&] { return localModel()->rowCount() == 1; });
      child<QLineEdit>(dialog, "lineEdit")->setText("Front desk");
      clickButton(dialog, QDialogButtonBox::Ok);
    });
    emit localView()->doubleClicked(localModel()->index(0, 1));
    QVERIFY(user.done());
    QVERIFY(rowGone);
    // Row 0 is now 1-2. It must still look fresh, which shows that the new text did not land on
    // the row that moved up.
    QCOMPARE(sharingColumns(localModel(), 0), QString(" ||||||-"));
    // The unshare comes from the unplug of a shared device. No share may follow it, although
    // "Front desk" differs from the old text.
    QCOMPARE(closeAndRequests(), (QStringList{"set_compression", "unshare 1-1@:3240"}));
  }
};

// Runs the private slots, taking each _data slot first for its rows. The class is declared in a
// source file, so the moc include below has to stay.
QTEST_MAIN(LocalSharingTest)
#include "local_sharing_test.moc"
