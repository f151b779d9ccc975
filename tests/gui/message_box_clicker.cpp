/*
 * A repeating 5 ms timer looks for an active modal message box, notes its text and closes it: with
 * a click if OK is its only button, otherwise with a Cancel result and onlyOk_ cleared.
 */
#include "message_box_clicker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

MessageBoxClicker::MessageBoxClicker() {
  // The timer also fires inside the box's own event loop.
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, &MessageBoxClicker::dismissOpenBox);
  timer_.start();
}

void MessageBoxClicker::dismissOpenBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box) return;
  texts_ << box->text();
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  if (box->buttons().size() != 1 || !ok) {
    onlyOk_ = false;
    box->done(QMessageBox::Cancel);
    return;
  }
  ok->click();
}
