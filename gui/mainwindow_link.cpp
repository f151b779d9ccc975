// The daemon link: bytes between daemonSocket and the controller, the
// daemon-wide events, and the "Traffic compression" menu.
#include <QDebug>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>

#include "mainwindow.h"
#include "ui_mainwindow.h"

ssize_t MainWindow::writeToDaemon(const void* data, size_t size) {
  const qint64 written =
      daemonSocket->write(static_cast<const char*>(data), static_cast<qint64>(size));
  // A failed QIODevice call does not promise a useful errno, so one is set for callers that look
  // there. The same holds for reading.
  if (written < 0) errno = ENOTCONN;
  return written;
}

ssize_t MainWindow::readFromDaemon(void* buffer, size_t size) {
  const qint64 read =
      daemonSocket->read(static_cast<char*>(buffer), static_cast<qint64>(size));
  if (read < 0) errno = ENOTCONN;
  return read;
}

void MainWindow::onError(const std::string& text) {
  qDebug().noquote() << QStringLiteral("Error : ") + QString::fromStdString(text);
}

void MainWindow::onMessage(const std::string&, bool) {}

void MainWindow::onVersion(const std::string& text) {
  qDebug().noquote() << QString::fromStdString(text);
}

void MainWindow::onLoglevel(int level) { qDebug("Log level: %d", level); }

// setChecked() does not emit triggered(), so showing the daemon's setting does not run the two
// menu slots and send it back.
void MainWindow::onCompressionHint(bool ratio) {
  ui->actionbest_ratio->setChecked(ratio);
  ui->actionbest_speed->setChecked(!ratio);
}

void MainWindow::socket_connected() { controller.clearDataAvailable(); }

void MainWindow::socket_readyRead() {
  // Bytes that arrive while the events are being handled are taken in the
  // same call.
  for (;;) {
    const qint64 available = daemonSocket->bytesAvailable();
    if (available <= 0) return;
    // The controller fetches the bytes through readFromDaemon(), which lowers the count that the
    // next pass reads.
    const int error = controller.onDataAvailable(static_cast<long>(available));
    if (error != 0) {
      qDebug().noquote() << QStringLiteral("daemon link closed: ") +
                                QString::fromLocal8Bit(std::strerror(error));
      // Ends the link for good, as the constructor makes the one connection attempt. Later writes
      // fail with ENOTCONN.
      daemonSocket->close();
      return;
    }
  }
}

// The two actions behave like radio buttons. Choosing ratio clears speed and sends the hint;
// clicking ratio again unchecks it, finds speed off too, and so checks it again without sending
// anything.
void MainWindow::Compressionchange_ratio() {
  if (ui->actionbest_ratio->isChecked()) {
    ui->actionbest_speed->setChecked(false);
    controller.setCompressionHint(true);
  } else if (!ui->actionbest_speed->isChecked()) {
    ui->actionbest_ratio->setChecked(true);
  }
}

// The mirror image of Compressionchange_ratio(), sending false.
void MainWindow::Compressionchange_speed() {
  if (ui->actionbest_speed->isChecked()) {
    ui->actionbest_ratio->setChecked(false);
    controller.setCompressionHint(false);
  } else if (!ui->actionbest_ratio->isChecked()) {
    ui->actionbest_speed->setChecked(true);
  }
}
