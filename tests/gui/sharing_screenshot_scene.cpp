// The scene for the share dialog's screenshot (scripts/screenshot.sh share):
// the real window against the daemon at $LUMAPORT_SOCKET. Once the list shows
// a shared device, it selects the first device that is not shared, clicks
// "Share" and fills in some options, then leaves the dialog open until the
// process is ended.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "device_data.h"
#include "dialog_share.h"
#include "mainwindow.h"

namespace {

constexpr int kStateColumn = 7;
constexpr int kNameColumn = 2;

// The row of a device that can be shared once a shared one is listed, or -1.
int rowToShare(const QAbstractItemModel* model) {
  int candidate = -1;
  bool sharedListed = false;
  for (int row = 0; row < model->rowCount(); ++row) {
    const bool shared = !model->index(row, kStateColumn).data().toString().isEmpty();
    sharedListed = sharedListed || shared;
    if (!shared && candidate < 0 && !model->index(row, kNameColumn).data(DeviceDataRole).isNull())
      candidate = row;
  }
  return sharedListed ? candidate : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MainWindow window;
  window.show();
  auto* view = window.findChild<QTreeView*>("treeView_local");
  auto* share = window.findChild<QPushButton*>("pushButton_share");

  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<Dialog_share*>(QApplication::activeModalWidget())) {
      watch.stop();
      dialog->findChild<QLineEdit*>("lineEdit_description")->setText("Reception printer");
      dialog->findChild<QCheckBox*>("checkBox_compression")->setChecked(true);
      return;
    }
    const int row = rowToShare(view->model());
    if (row < 0 || QApplication::activeModalWidget()) return;
    view->setCurrentIndex(view->model()->index(row, 0));
    // Clicked from the event loop: the dialog's own loop keeps this timer going.
    QTimer::singleShot(0, share, &QPushButton::click);
  });
  watch.start(50);
  return app.exec();
}
