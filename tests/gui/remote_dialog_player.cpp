/*
 * A 5 ms timer looks for an active modal dialog and passes over message boxes. At the first match
 * it records the class name, runs act_ and rejects the dialog if it is still visible.
 */
#include "remote_dialog_player.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

RemoteDialogPlayer::RemoteDialogPlayer(std::function<void(QDialog*)> act)
    : act_(std::move(act)) {
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, &RemoteDialogPlayer::look);
  timer_.start();
}

void RemoteDialogPlayer::look() {
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  if (!dialog || qobject_cast<QMessageBox*>(dialog)) return;
  // Stopped before act_ runs, so events processed inside it cannot bring the same dialog here
  // again.
  timer_.stop();
  met_ = dialog->metaObject()->className();
  act_(dialog);
  if (dialog->isVisible()) dialog->reject();
}

namespace {
void click(QDialog* dialog, QDialogButtonBox::StandardButton which) {
  dialog->findChild<QDialogButtonBox*>("buttonBox")->button(which)->click();
}
}  // namespace

void clickOk(QDialog* dialog) { click(dialog, QDialogButtonBox::Ok); }

void clickCancel(QDialog* dialog) { click(dialog, QDialogButtonBox::Cancel); }
