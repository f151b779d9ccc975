// Plays the user in front of the modal dialogs of the sharing actions: each
// step waits for the next modal widget of its class and acts on it. A modal
// widget that no step expects is rejected and noted, so no test waits on it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

class SharingModalDriver : public QObject {
 public:
  using Action = std::function<void(QWidget*)>;

  SharingModalDriver();

  // Adds a step for the next modal widget whose class is `className`.
  void expect(const QByteArray& className, Action action);
  // Leaves `widget` alone: a dialog the test opened itself and drives.
  void ignore(QWidget* widget) { ignored_ = widget; }
  // True once every step has acted.
  bool done() const { return steps_.isEmpty() && !pending_; }
  // The classes of the modal widgets that no step expected.
  QStringList unexpected() const { return unexpected_; }

 private:
  struct Step {
    QByteArray className;
    Action action;
  };

  void look();

  QTimer timer_;
  QList<Step> steps_;
  QStringList unexpected_;
  QWidget* ignored_ = nullptr;
  bool pending_ = false;
};

// Clicks a standard button (QDialogButtonBox::Ok, Cancel, ...) of the button
// box of `dialog`.
void clickButton(QWidget* dialog, int standardButton);
