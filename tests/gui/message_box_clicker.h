// Plays the user in front of the window's modal message boxes: whenever one is
// open it notes its text and clicks OK, so that no test waits on a box.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class MessageBoxClicker : public QObject {
 public:
  MessageBoxClicker();

  // The texts of the boxes dismissed so far, in the order they were shown.
  QStringList texts() const { return texts_; }
  // False once a box offered anything but a single OK button.
  bool onlyOkButtons() const { return onlyOk_; }

 private:
  void dismissOpenBox();

  QTimer timer_;
  QStringList texts_;
  bool onlyOk_ = true;
};
