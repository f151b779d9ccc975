/*
 * Builds the main window and ties its parts together: the controller sends and receives through
 * this window as its event handler, which passes the bytes to the local socket. Incoming data
 * wakes the controller, whose events then fill the two models that the tree views show. The
 * constructor sets up handler, socket and models before it asks for the first lists, since the
 * answers land in those models. Closing the window asks for the devices to be saved and flushes
 * the socket.
 */
#include "mainwindow.h"

#include <QCloseEvent>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTime>

#include "ui_mainwindow.h"
#include "user_identity.h"

namespace {

// An entry's position in kColumns is its column number. The row code elsewhere uses fixed numbers,
// such as 7 for State, so a reordering must change those constants too.
struct Column {
  const char* header;
  int localWidth;
  int remoteWidth;
};

// The eight columns that both trees share, with their widths in each view.
constexpr Column kColumns[] = {
    {QT_TR_NOOP("Location"), 80, 120},     {QT_TR_NOOP("Description"), 120, 120},
    {QT_TR_NOOP("Name"), 150, 120},        {QT_TR_NOOP("Authorization"), 50, 50},
    {QT_TR_NOOP("Encrypyion"), 50, 50},    {QT_TR_NOOP("Compression"), 50, 50},
    {QT_TR_NOOP("Port"), 50, 50},          {QT_TR_NOOP("State"), 100, 100},
};

void showWarning(QWidget* parent, const QString& text) {
  QMessageBox box(parent);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui_MainWindow),
      daemonSocket(nullptr),
      localModel(nullptr),
      remoteModel(nullptr),
      nextSharePort(0) {
  registerDeviceMetaTypes();
  ui->setupUi(this);
  daemonSocket = new QLocalSocket(this);
  controller.setEventHandler(this);

  // Connected before connectToServer() runs, so that a connection made at once is not missed.
  connect(daemonSocket, &QLocalSocket::connected, this,
          &MainWindow::socket_connected);
  connect(daemonSocket, &QLocalSocket::readyRead, this,
          &MainWindow::socket_readyRead);
  connect(&findDialog, &dialog_Find::SendCMD, this, &MainWindow::FindAllServer);
  connect(&findDialog, &dialog_Find::SendDATA, this, &MainWindow::FindServer);
  connect(&findDialog, &dialog_Find::AddDev, this, &MainWindow::AddDevice);
  connect(ui->actionbest_ratio, &QAction::triggered, this,
          &MainWindow::Compressionchange_ratio);
  connect(ui->actionbest_speed, &QAction::triggered, this,
          &MainWindow::Compressionchange_speed);

  // One attempt only: without a daemon the window still opens, empty.
  daemonSocket->abort();
  daemonSocket->connectToServer(
      QString::fromStdString(brannic::TandrelController::getSocketPath()),
      QIODevice::ReadWrite);
  if (!daemonSocket->isOpen())
    showWarning(this, tr("cannot open socket connection with daemon!"));

  // The models get no parent, and setModel() does not take ownership; the destructor deletes them.
  localModel = new QStandardItemModel();
  remoteModel = new QStandardItemModel();
  for (QStandardItemModel* model : {localModel, remoteModel}) {
    int column = 0;
    for (const Column& c : kColumns)
      model->setHorizontalHeaderItem(column++, new QStandardItem(tr(c.header)));
  }
  ui->treeView_local->setModel(localModel);
  ui->treeView_remote->setModel(remoteModel);
  int column = 0;
  // Widths can be set only now: a header view ignores sections that do not exist, and they appear
  // with the model's eight columns.
  for (const Column& c : kColumns)
    ui->treeView_local->setColumnWidth(column++, c.localWidth);
  column = 0;
  for (const Column& c : kColumns)
    ui->treeView_remote->setColumnWidth(column++, c.remoteWidth);

  if (!runningAsRoot()) showWarning(this, tr("root privileges needed!"));

  // The local tree is asked for before the shares, because a sharing event for a device without a
  // row is dropped.
  controller.enumLocalDeviceTree();
  controller.enumRemoteDevices();
  controller.enumSharedDevices();
  controller.getCompressionHint();

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  qsrand(static_cast<uint>(QTime::currentTime().msec()));
#pragma GCC diagnostic pop
  // The first port the share dialog suggests; it goes up by one after each accepted share.
  nextSharePort = randInt(20000, 30000);
}

MainWindow::~MainWindow() {
  delete ui;
  // The views outlive their models by a moment; they drop a destroyed model.
  delete remoteModel;
  delete localModel;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  controller.saveDevices();
  // The event loop may end before it writes the request out; it must not be
  // lost with the socket.
  daemonSocket->flush();
  QMainWindow::closeEvent(event);
}

// Both ends are included: for 20000 and 30000 the remainder of 10001 is 0 to 10000. `high` must
// not be below `low`, as high = low - 1 would divide by zero.
int MainWindow::randInt(int low, int high) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return qrand() % (high + 1 - low) + low;
#pragma GCC diagnostic pop
}

// The three empty handlers below have nothing to finish, since rows are written as the events for
// single devices arrive.
void MainWindow::onSharedDevicesEnumerated() {}

void MainWindow::onRemoteDevicesEnumerated() {}

void MainWindow::onServerDevicesEnumerated(const std::string&) {}
