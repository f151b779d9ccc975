// Remote ports and server discovery: the actions of the "Remote USB Devices"
// tab, the remote-state events and the search. Not built yet; the slots exist
// so that the form and the search dialog bind them.
#include "mainwindow.h"

void MainWindow::FindAllServer() {}

void MainWindow::FindServer(QString) {}

void MainWindow::AddDevice(QString) {}

void MainWindow::on_pushButton_Find_clicked() {}

void MainWindow::on_pushButton_delete_clicked() {}

void MainWindow::on_pushButton_add_clicked() {}

void MainWindow::on_pushButton_connect_clicked() {}

void MainWindow::on_pushButton_disconnect_clicked() {}

void MainWindow::onServerFound(const std::string&) {}

void MainWindow::onServerDeviceFound(Device&) {}

void MainWindow::onRemoteConnecting(Device&) {}

void MainWindow::onRemoteConnected(Device&) {}

void MainWindow::onRemoteReconnecting(Device&) {}

void MainWindow::onRemoteDisconnecting(Device&) {}

void MainWindow::onRemoteDisconnected(Device&) {}

void MainWindow::onRemoteDeleted(Device&) {}
