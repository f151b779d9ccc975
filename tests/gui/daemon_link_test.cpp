// The daemon link as the daemon and the user see it: events buffered
// together, a daemon that sends garbage, the daemon-wide events on the debug
// output, and the "Traffic compression" menu kept in step without echoes.
#include <QAction>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "debug_capture.h"
#include "mainwindow.h"
#include "message_box_clicker.h"
#include "scripted_daemon_run.h"
#include "window_session.h"

namespace {

const QStringList kInitialRequests = {"enum_local", "enum_remote",
                                      "enum_shared", "get_compression"};

QString plugLine(const QString& location) {
  return sendLine({{"type", "local_plug"}, {"devname", location}, {"ports", 0},
                   {"name", "Device " + location}, {"flag", true}});
}

}  // namespace

class DaemonLinkTest : public QObject {
  Q_OBJECT

 private slots:
  void compressionMenu_data() {
    QTest::addColumn<bool>("daemonRatio");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("ratioChecked");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("ratio shown, ratio chosen") << true << "actionbest_ratio" << true
                                               << QStringList();
    QTest::newRow("ratio shown, speed chosen")
        << true << "actionbest_speed" << false
        << QStringList{"set_compression ratio=false"};
    QTest::newRow("speed shown, speed chosen") << false << "actionbest_speed" << false
                                               << QStringList();
    QTest::newRow("speed shown, ratio chosen")
        << false << "actionbest_ratio" << true
        << QStringList{"set_compression ratio=true"};
  }

  // The daemon's hint arrives while "best ratio" is checked from the start;
  // then the user picks an entry. Exactly one entry stays checked, and only
  // a change of preference reaches the daemon.
  void compressionMenu() {
    QFETCH(bool, daemonRatio);
    QFETCH(QString, chosen);
    QFETCH(bool, ratioChecked);
    QFETCH(QStringList, sent);
    DebugCapture debug;
    ScriptedDaemonRun run(scriptAfterStart(
        {sendLine({{"type", "compression"}, {"ratio", daemonRatio}})}, "hint-sent"));
    QVERIFY2(run.started(), qPrintable(run.diagnostics()));
    MessageBoxClicker user;
    auto window = std::make_unique<MainWindow>();
    auto* ratio = window->findChild<QAction*>("actionbest_ratio");
    auto* speed = window->findChild<QAction*>("actionbest_speed");
    QTRY_VERIFY(debug.lines().contains("hint-sent"));
    QCOMPARE(ratio->isChecked(), daemonRatio);
    QCOMPARE(speed->isChecked(), !daemonRatio);

    window->findChild<QAction*>(chosen)->trigger();
    QCOMPARE(ratio->isChecked(), ratioChecked);
    QCOMPARE(speed->isChecked(), !ratioChecked);
    window->close();
    window.reset();
    QCOMPARE(describe(run.finish()), kInitialRequests + sent + QStringList{"save"});
    QVERIFY(user.texts().isEmpty());
  }

  void daemonWideEventsGoToDebugOutput_data() {
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QString>("line");
    QTest::newRow("error") << QJsonObject{{"type", "error"}, {"text", "no such port"}}
                           << "Error : no such port";
    QTest::newRow("error in UTF-8")
        << QJsonObject{{"type", "error"}, {"text", QString::fromUtf8("Gerät fehlt")}}
        << QString::fromUtf8("Error : Gerät fehlt");
    QTest::newRow("version") << QJsonObject{{"type", "version"}, {"version", "5.1.0"}}
                             << "5.1.0";
    QTest::newRow("log level") << QJsonObject{{"type", "loglevel"}, {"level", 6}}
                               << "Log level: 6";
  }

  void daemonWideEventsGoToDebugOutput() {
    QFETCH(QJsonObject, event);
    QFETCH(QString, line);
    DebugCapture debug;
    ScriptedDaemonRun run(scriptAfterStart({sendLine(event)}, "sent"));
    QVERIFY2(run.started(), qPrintable(run.diagnostics()));
    MessageBoxClicker user;
    MainWindow window;
    QTRY_VERIFY(debug.lines().contains("sent"));
    QVERIFY2(debug.lines().contains(line), qPrintable(debug.lines().join('\n')));
    QVERIFY(user.texts().isEmpty());
  }

  // More events than one read of the socket takes, sent back to back with
  // nothing after them: every one must be handled without a further signal.
  void everyBufferedEventIsDelivered() {
    constexpr int kDevices = 100;
    QStringList events;
    for (int i = 0; i < kDevices; ++i) events << plugLine(QString("9-%1").arg(i + 1));
    ScriptedDaemonRun run(scriptAfterStart(events, "all-sent"));
    QVERIFY2(run.started(), qPrintable(run.diagnostics()));
    MessageBoxClicker user;
    MainWindow window;
    QAbstractItemModel* model = window.findChild<QTreeView*>("treeView_local")->model();
    QTRY_COMPARE(model->rowCount(), kDevices);
    QCOMPARE(model->index(kDevices - 1, 0).data().toString(), QString("9-100"));
  }

  // A daemon that breaks the protocol loses its link: what came before the
  // fault is shown, and later requests go nowhere without a word.
  void brokenStreamClosesTheLink_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("bytes without a frame") << "garbage this is no frame at all";
    QTest::newRow("frame that is no JSON") << "frame {not json";
    QTest::newRow("frame without a type") << "frame {\"text\":\"x\"}";
    QTest::newRow("oversized frame") << "oversize";
  }

  void brokenStreamClosesTheLink() {
    QFETCH(QString, fault);
    ScriptedDaemonRun run({"expect enum_local", "expect enum_remote",
                           "expect enum_shared", "expect get_compression",
                           plugLine("1-1"), fault, "until-closed"});
    QVERIFY2(run.started(), qPrintable(run.diagnostics()));
    MessageBoxClicker user;
    auto window = std::make_unique<MainWindow>();
    auto* socket = window->findChild<QLocalSocket*>();
    QTRY_COMPARE(socket->state(), QLocalSocket::UnconnectedState);
    QAbstractItemModel* model = window->findChild<QTreeView*>("treeView_local")->model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data().toString(), QString("1-1"));

    window->findChild<QAction*>("actionbest_speed")->trigger();
    QCOMPARE(model->rowCount(), 1);
    window->close();
    window.reset();
    QVERIFY(user.texts().isEmpty());
    QCOMPARE(run.finishTypes(), kInitialRequests);
  }
};

QTEST_MAIN(DaemonLinkTest)
#include "daemon_link_test.moc"
