// MainWindow is the "USB Device Server" window: it owns the program's one
// controller and the local socket to the daemon, and turns the controller's
// events into the rows of its two trees and the state of its menu.
#pragma once

#include <QMainWindow>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVector>

#include <tandrel/controller.h>
#include <tandrel/event_handler.h>

#include "deferred_expand_all.h"
#include "device_data.h"
#include "dialog_find.h"
#include "remote_row_index.h"

class QCloseEvent;
class QLocalSocket;
class QStandardItem;
class QStandardItemModel;
class Ui_MainWindow;

class MainWindow : public QMainWindow, public brannic::TandrelEventHandler {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  ssize_t writeToDaemon(const void* data, size_t size) override;
  ssize_t readFromDaemon(void* buffer, size_t size) override;
  void onError(const std::string& text) override;
  void onMessage(const std::string& text, bool flag) override;
  void onVersion(const std::string& text) override;
  void onLoglevel(int level) override;
  void onLocalDeviceTreeEnumerated() override;
  void onSharedDevicesEnumerated() override;
  void onRemoteDevicesEnumerated() override;
  void onServerFound(const std::string& host) override;
  void onServerDeviceFound(Device& device) override;
  void onServerDevicesEnumerated(const std::string& host) override;
  void onLocalDeviceInfo(const std::string& location,
                         const DeviceInfo& info) override;
  void onLocalAddedRemoved(const std::string& location, int ports,
                           const std::string& name, bool plugged) override;
  void onLocalSharedUnshared(Device& device, bool shared) override;
  void onLocalAcquiredReleased(Device& device, bool acquired) override;
  void onRemoteConnecting(Device& device) override;
  void onRemoteConnected(Device& device) override;
  void onRemoteReconnecting(Device& device) override;
  void onRemoteDisconnecting(Device& device) override;
  void onRemoteDisconnected(Device& device) override;
  void onRemoteDeleted(Device& device) override;
  void onRemotePasswordRequired(Device& device) override;
  void onCompressionHint(bool ratio) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void socket_connected();
  void socket_readyRead();
  void FindAllServer();
  void FindServer(QString host);
  void AddDevice(QString dev);
  void Compressionchange_ratio();
  void Compressionchange_speed();
  void on_pushButton_Find_clicked();
  void on_pushButton_delete_clicked();
  void on_pushButton_add_clicked();
  void on_pushButton_connect_clicked();
  void on_pushButton_disconnect_clicked();
  // Asks for the password of the port of device text `text`, whose server
  // forgot this machine's key, and connects it with what the user gives.
  void askRemotePassword(QString text);
  void on_pushButton_share_clicked();
  void on_pushButton_unshare_clicked();
  void on_pushButton_unshareall_clicked();
  void on_pushButton_break_clicked();
  void on_treeView_local_doubleClicked(QModelIndex index);

 private:
  int randInt(int low, int high);
  // The top-level row of localModel whose Location holds `key`, or -1.
  int findLocalRow(const QString& key) const;
  bool FindDevFromTree(QStandardItem* item, QString key, QVariant value);
  // Stores in `index` the item under `item` (children first) whose value is
  // the string `key`; false when there is none.
  bool FindShareDev(QStandardItem* item, QString key, QModelIndex& index);
  // The Location index of the local row of a sharing event; invalid if none.
  QModelIndex findSharedRow(const Device& device);
  void checkRemote(QString state, Device& dev);

  Ui_MainWindow* ui;
  QLocalSocket* daemonSocket;
  brannic::TandrelController controller;
  dialog_Find findDialog;
  QStandardItemModel* localModel;
  QStandardItemModel* remoteModel;
  qint32 nextSharePort;
  QVector<QString> foundServers;
  // Finds the row of a remote port for checkRemote and onRemoteDeleted.
  RemoteRowIndex remoteRows;
  // Expands treeView_remote (host > hub > device) after a burst of new rows.
  DeferredExpandAll remoteExpand{3};
  // Ports whose password dialog is open or about to be: one dialog each.
  QSet<QString> passwordAsked;
};
