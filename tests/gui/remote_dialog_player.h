// Plays the user in front of the next modal dialog that is not a message box:
// a timer, which also fires inside the dialog's own event loop, hands the
// dialog to `act` once. Whatever `act` leaves open is rejected, so no test
// waits on a dialog.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class QDialog;

class RemoteDialogPlayer : public QObject {
 public:
  explicit RemoteDialogPlayer(std::function<void(QDialog*)> act);

  // The class of the dialog met; empty while none has opened.
  QByteArray met() const { return met_; }

 private:
  void look();

  std::function<void(QDialog*)> act_;
  QTimer timer_;
  QByteArray met_;
};

// Clicks the OK or Cancel button of the button box of `dialog`.
void clickOk(QDialog* dialog);
void clickCancel(QDialog* dialog);
