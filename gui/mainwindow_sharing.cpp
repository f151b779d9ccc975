// Local sharing: the actions of the "Local USB Devices" tab and the sharing
// events. Not built yet; the slots exist so that the form binds them.
#include "mainwindow.h"

void MainWindow::on_pushButton_share_clicked() {}

void MainWindow::on_pushButton_unshare_clicked() {}

void MainWindow::on_pushButton_unshareall_clicked() {}

void MainWindow::on_pushButton_break_clicked() {}

void MainWindow::on_treeView_local_doubleClicked(QModelIndex) {}

void MainWindow::onLocalSharedUnshared(Device&, bool) {}

void MainWindow::onLocalAcquiredReleased(Device&, bool) {}
