/*
 * Presents search results in a tree and turns button clicks into signals. Both searches empty the
 * tree before they emit, so rows of an earlier search do not mix with new ones; the code here adds
 * no rows itself, so whoever handles the signals must supply them.
 */
#include "dialog_find.h"

#include <QStandardItemModel>

#include "device_data.h"
#include "remote_device_row.h"
#include "ui_dialog_find.h"

namespace {

struct Column {
  const char* header;
  int width;
};

// The remote tree's columns without "State".
constexpr Column kColumns[] = {
    {QT_TR_NOOP("Location"), 120},  {QT_TR_NOOP("Description"), 120},
    {QT_TR_NOOP("Name"), 120},      {QT_TR_NOOP("Authorization"), 50},
    {QT_TR_NOOP("Encrypyion"), 50}, {QT_TR_NOOP("Compression"), 50},
    {QT_TR_NOOP("Port"), 100},
};

}  // namespace

dialog_Find::dialog_Find(QWidget* parent)
    : QDialog(parent), model(new QStandardItemModel()), ui(new Ui_dialog_Find) {
  ui->setupUi(this);
  setWindowFlags(Qt::WindowStaysOnTopHint);
  int column = 0;
  for (const Column& c : kColumns)
    model->setHorizontalHeaderItem(column++, new QStandardItem(tr(c.header)));
  ui->treeView->setModel(model);
  ui->treeView->setSelectionMode(QAbstractItemView::SingleSelection);
  column = 0;
  // Widths only take effect on columns the view already has, so the model and its headers must be
  // set first.
  for (const Column& c : kColumns) ui->treeView->setColumnWidth(column++, c.width);
}

dialog_Find::~dialog_Find() {
  // Frees just the struct of pointers; the widgets are children of the dialog and go with it.
  delete ui;
  // The view, deleted after this, lets go of a model that is gone.
  delete model;
}

void dialog_Find::expandTree() { ui->treeView->expandAll(); }

// Removes rows only, since clear() would drop the column headers too.
void dialog_Find::clearTree() { model->removeRows(0, model->rowCount()); }

void dialog_Find::on_pushButton_close_clicked() {
  clearTree();
  close();
}

void dialog_Find::on_pushButton_findall_clicked() {
  clearTree();
  emit SendCMD();
}

void dialog_Find::on__find_clicked() {
  clearTree();
  emit SendDATA(ui->plainTextEdit_IP->toPlainText());
}

void dialog_Find::on_pushButton_add_clicked() {
  QString text;
  for (const QModelIndex& row : ui->treeView->selectionModel()->selectedRows()) {
    const QModelIndex cell = row.sibling(row.row(), kRemoteTextColumn);
    // The key is stored in the text column, whichever cell was clicked.
    if (cell.isValid()) text = cell.data(DeviceDataRole).toString();
  }
  // Without a selection this emits an empty string.
  emit AddDev(text);
}
