// Remote ports in the tests' short form, turned into the daemon's events, and
// the remote trees and remote requests turned back into comparable lines.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractItemModel;

// "STATE HOST:PORT/HUB/USBPORT [name=N] [nick=N] [auth] [enc] [comp]
// [with=CLIENT]" with STATE one of connecting, connected, reconnecting,
// disconnecting, disconnected, deleted, found (a server_device event) and
// password (a remote_password event);
// "_" in a name or nick stands for a blank.
QJsonObject remoteEvent(const QString& shorthand);
// The script lines that send these events.
QStringList remoteEventLines(const QStringList& shorthands);
// The device object of the short form's device part and options.
QJsonObject remoteDevice(const QStringList& words);

// One line per row, indented two blanks a level: host and hub rows by their
// text, device rows as their cells joined with "|".
QStringList treeLines(const QAbstractItemModel* model);

// A request as "type" followed by the members that remote requests carry:
// host, port, hub, usbport, auth, flag, password (only when present).
QStringList describeRemote(const QList<QJsonObject>& requests);
