// The window against real daemons on the fixture sysfs tree, with the real
// lumaportc to share the port and to read back what the daemon holds.
// Changing the description of a password-protected share: the window's
// request carries no password, so the share must keep its own, and the
// salted hash in the daemon's state file stays the same. A window opened
// while a client on another daemon (both on fake USB/IP drivers) holds a
// shared device names that client.
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "device_data.h"
#include "mainwindow.h"
#include "process.h"
#include "sharing_modal_driver.h"

namespace {

constexpr int kProcessMs = 30000;
const QString kPassword = "Pa55-w0rd";

// lumaportc with `commands` (each one -c) on the daemon's socket: standard
// output, standard error after "stderr:", and the exit status.
QString console(const QString& socket, const QStringList& commands) {
  // A busy machine must not make the daemon's answers miss the wait.
  QStringList arguments = {"-t", "1000"};
  for (const QString& command : commands) arguments << "-c" << command;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LUMAPORT_SOCKET", socket);
  process.setProcessEnvironment(environment);
  // A readable standard input would be taken for a stream of commands.
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(LUMAPORTC, arguments);
  if (!process.waitForFinished(kProcessMs)) return "lumaportc did not end";
  QString result = QString::fromUtf8(process.readAllStandardOutput());
  const QString errors = QString::fromUtf8(process.readAllStandardError());
  if (!errors.isEmpty()) result += "stderr: " + errors;
  return result + QString("exit %1\n").arg(process.exitCode());
}

// The salted password hash that the daemon's state file keeps for the share
// of `devname`; empty when there is none.
QString storedPasswordHash(const QString& stateFile, const QString& devname) {
  QFile file(stateFile);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QJsonArray shares = QJsonDocument::fromJson(file.readAll()).object()["shares"].toArray();
  for (const QJsonValue& share : shares) {
    const QJsonObject entry = share.toObject();
    if (entry["device"].toObject()["devname"].toString() == devname)
      return entry["password_hash"].toString();
  }
  return QString();
}

// Starts `program` in the foreground on the fixture tree with `more`
// arguments; its socket, state file, log and fake kernel directory (read
// only by the daemon built on fake USB/IP drivers) are in `dir`, named after
// `name`. True once the socket is there.
bool startDaemon(QProcess& daemon, const QString& program, const QTemporaryDir& dir,
                 const QString& name, const QStringList& more = {}) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LUMAPORT_FAKE_KERNEL", dir.filePath(name + "-kernel"));
  daemon.setProcessEnvironment(environment);
  daemon.setStandardOutputFile(dir.filePath(name + ".log"));
  daemon.setStandardErrorFile(dir.filePath(name + ".log"));
  daemon.start(program, QStringList{"--foreground", "--socket", dir.filePath(name + ".sock"),
                                    "--sysfs", SYSFS_TREE, "--state",
                                    dir.filePath(name + ".json"), "--rules-dir", dir.path()} +
                            more);
  const QString socket = dir.filePath(name + ".sock");
  return daemon.waitForStarted(kProcessMs) &&
         QTest::qWaitFor([&] { return QFile::exists(socket); }, kProcessMs);
}

QString sharingColumns(const QAbstractItemModel* model, int row) {
  QStringList cells;
  for (int column = 0; column < 8; ++column)
    if (column != 2) cells << model->index(row, column).data().toString();
  return cells.join('|');
}

}  // namespace

class SharingEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void descriptionChangeKeepsThePassword() {
    QTemporaryDir dir;
    const QString socket = dir.filePath("lumaportd.sock");
    const QString state = dir.filePath("lumaportd.json");
    const QString log = dir.filePath("lumaportd.log");
    QProcess daemon;
    QVERIFY(startDaemon(daemon, LUMAPORTD, dir, "lumaportd", {"--listen", "off"}));

    const QString port = QString::number(testing_process::freeTcpPort());
    const QString before = "local:1-1.2@" + port + ",auth,comp,nick=Desk";
    const QString after = "local:1-1.2@" + port + ",auth,comp,nick=Front%20desk";
    QCOMPARE(console(socket, {"loglevel debug", "share " + port + " 1-1.2 Desk n y " + kPassword}),
             "loglevel debug\nshared " + before + "\nexit 0\n");

    // A fresh hash of the same password would have another salt: an equal
    // hash afterwards is the very password the user set. The daemon saves
    // it once it is made, off its loop.
    QTRY_VERIFY_WITH_TIMEOUT(!storedPasswordHash(state, "1-1.2").isEmpty(), kProcessMs);
    const QString hash = storedPasswordHash(state, "1-1.2");

    qputenv("LUMAPORT_SOCKET", socket.toUtf8());
    auto window = std::make_unique<MainWindow>();
    window->show();
    auto* view = window->findChild<QTreeView*>("treeView_local");
    QAbstractItemModel* model = view->model();
    const QString shared = "1-1.2|Desk|Yes|No|Yes|" + port + "|Shared";
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount() > 0 ? sharingColumns(model, 0) : QString(),
                              shared, kProcessMs);

    // The daemon's answer replaces the device the row keeps.
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    auto keptDeviceReplaced = [&] {
      for (const QList<QVariant>& change : changes)
        if (change.at(0).toModelIndex() == model->index(0, 1) &&
            change.at(2).value<QVector<int>>().contains(DeviceDataRole))
          return true;
      return false;
    };
    SharingModalDriver user;
    user.expect("Dialog_change_description", [](QWidget* dialog) {
      dialog->findChild<QLineEdit*>("lineEdit")->setText("Front desk");
      clickButton(dialog, QDialogButtonBox::Ok);
    });
    emit view->doubleClicked(model->index(0, 1));
    QVERIFY(user.done());
    QCOMPARE(user.unexpected(), QStringList());

    // What a user checks: the window after the daemon's answer, and the
    // daemon's own list.
    QTRY_VERIFY_WITH_TIMEOUT(keptDeviceReplaced(), kProcessMs);
    QCOMPARE(sharingColumns(model, 0), "1-1.2|Front desk|Yes|No|Yes|" + port + "|Shared");
    QCOMPARE(console(socket, {"ls shared"}), "shared " + after + "\nexit 0\n");
    QCOMPARE(storedPasswordHash(state, "1-1.2"), hash);
    window->close();
    window.reset();

    daemon.terminate();
    QVERIFY(daemon.waitForFinished(kProcessMs));
    QFile daemonLog(log);
    QVERIFY(daemonLog.open(QIODevice::ReadOnly));
    const QByteArray logged = daemonLog.readAll();
    QVERIFY2(logged.contains(after.toUtf8()), logged.constData());
    QVERIFY2(!logged.contains(kPassword.toUtf8()), "the daemon logged the password");
    QFile stateFile(state);
    QVERIFY(stateFile.open(QIODevice::ReadOnly));
    QVERIFY2(!stateFile.readAll().contains(kPassword.toUtf8()),
             "the state file holds the password");
  }

  void aLateWindowNamesTheClientThatHoldsADevice() {
    QTemporaryDir dir;
    const QString server = dir.filePath("server.sock");
    const QString client = dir.filePath("client.sock");
    const QString explore = "127.0.0.1:" + QString::number(testing_process::freeTcpPort());
    QProcess serverDaemon;
    QVERIFY(startDaemon(serverDaemon, LUMAPORTD_FAKE_KERNEL, dir, "server",
                        {"--listen", explore}));
    QProcess clientDaemon;
    QVERIFY(startDaemon(clientDaemon, LUMAPORTD_FAKE_KERNEL, dir, "client", {"--listen", "off"}));

    const QString port = QString::number(testing_process::freeTcpPort());
    QCOMPARE(console(server, {"share " + port + " 1-1.2 Desk n n"}),
             "shared local:1-1.2@" + port + ",nick=Desk\nexit 0\n");
    const QString explored = console(client, {"explore " + explore});
    QVERIFY2(explored.startsWith("remote remote:"), qPrintable(explored));
    const QString device = explored.section('\n', 0, 0).mid(7);
    console(client, {"add " + device, "connect_once " + device});
    QTRY_VERIFY_WITH_TIMEOUT(console(client, {"ls remote"}).startsWith("connected "),
                             kProcessMs);

    qputenv("LUMAPORT_SOCKET", server.toUtf8());
    auto window = std::make_unique<MainWindow>();
    window->show();
    QAbstractItemModel* model = window->findChild<QTreeView*>("treeView_local")->model();
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount() > 0 ? sharingColumns(model, 0) : QString(),
                              "1-1.2|Desk|No|No|No|" + port + "|Shared with 127.0.0.1",
                              kProcessMs);
    window->close();
    window.reset();

    for (QProcess* daemon : {&clientDaemon, &serverDaemon}) {
      daemon->terminate();
      QVERIFY(daemon->waitForFinished(kProcessMs));
    }
  }
};

QTEST_MAIN(SharingEndToEndTest)
#include "sharing_end_to_end_test.moc"
