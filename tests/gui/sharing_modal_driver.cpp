#include "sharing_modal_driver.h"

#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>

SharingModalDriver::SharingModalDriver() {
  // The timer also fires inside the dialogs' own event loops.
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, &SharingModalDriver::look);
  timer_.start();
}

void SharingModalDriver::expect(const QByteArray& className, Action action) {
  steps_.append({className, std::move(action)});
}

void SharingModalDriver::look() {
  QWidget* modal = QApplication::activeModalWidget();
  if (pending_ || !modal || modal == ignored_) return;
  Action action;
  if (!steps_.isEmpty() && steps_.first().className == modal->metaObject()->className()) {
    action = steps_.takeFirst().action;
  } else {
    unexpected_ << modal->metaObject()->className();
    action = [](QWidget* widget) {
      if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
    };
  }
  // Acting later, outside this timer's call, lets an action open another
  // modal widget that the next step then meets.
  pending_ = true;
  QTimer::singleShot(0, this, [this, widget = QPointer<QWidget>(modal), action] {
    pending_ = false;
    if (widget) action(widget);
  });
}

void clickButton(QWidget* dialog, int standardButton) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  QAbstractButton* button =
      box ? box->button(static_cast<QDialogButtonBox::StandardButton>(standardButton))
          : nullptr;
  if (button) button->click();
}
