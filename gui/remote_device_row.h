// The rows that stand for remote ports, shared by the window's remote tree and
// the search dialog's tree: host row > hub row > device row, with the port's
// device text kept on the "Name" cell under DeviceDataRole.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "device_data.h"

class QStandardItem;
class QStandardItemModel;

// The column whose cell keeps the device text a row was created from.
constexpr int kRemoteTextColumn = 2;

// Where a port added by host and TCP port sits until the daemon has reached
// its server: the remote tree leaves such ports out.
constexpr char kManualHub[] = "TDManualHub";
constexpr char kManualPort[] = "TDManualPort";

// The seven cells Location to Port of a new device row, the device text on the
// "Name" cell.
QList<QStandardItem*> remoteDeviceCells(const Device& device);

// The texts of the columns from "Name" to "Port", which a later report of the
// same port may change.
QStringList remoteDetailTexts(const Device& device);

// The "State" text: `state`, or for a port that another client holds while
// this machine is disconnected from it, the "(Occupied by ...)" form.
QString remoteStateText(const QString& state, const Device& device);

// Appends the device row under the first host row named device.host() and its
// first hub row named device.usbhub(), creating those that are missing.
void placeRemoteRow(QStandardItemModel* model, const Device& device,
                    const QList<QStandardItem*>& cells);

// The first row under `parent` whose column-0 text is `text`, or nullptr.
QStandardItem* childNamed(const QStandardItem* parent, const QString& text);
