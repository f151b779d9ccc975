/*
 * Translates between JSON or item models and the one-line texts that tests write and compare. On
 * the way in, remoteEventLines() passes each text to remoteEvent(), which takes the first word as
 * the kind and leaves the rest to remoteDevice(). On the way out, treeLines() walks a model and
 * describeRemote() prints requests. Missing words are not reported: they become empty strings or
 * port 0.
 */
#include "remote_events.h"

#include <QAbstractItemModel>

#include "window_session.h"

QJsonObject remoteDevice(const QStringList& words) {
  const QString where = words.value(0);
  // Searches backwards from the first slash, so colons in the hub or port name are ignored and a
  // host may contain some itself. "h:1/u/p1" has its slash at 3 and colon at 1, giving host "h"
  // and path 1, u, p1.
  const int colon = where.lastIndexOf(':', where.indexOf('/'));
  const QStringList path = where.mid(colon + 1).split('/');
  QJsonObject device{{"remote", true},
                     {"host", where.left(colon)},
                     {"port", path.value(0).toInt()},
                     {"reverse_host", ""},
                     {"devname", ""},
                     {"hub", path.value(1)},
                     {"usbport", path.value(2)},
                     {"nick", ""},
                     {"name", ""},
                     {"shared_with", ""},
                     {"auth", false},
                     {"enc", false},
                     {"comp", false}};
  for (const QString& option : words.mid(1)) {
    // Splits at the first "=" only, so a value may contain more of them. "name=USB_Keyboard" sets
    // name to "USB Keyboard", while a bare "auth" sets that member to true.
    const QString key = option.section('=', 0, 0);
    QString value = option.section('=', 1);
    value.replace('_', ' ');
    if (key == "with")
      device["shared_with"] = value;
    else if (option.contains('='))
      device[key] = value;
    else
      device[key] = true;
  }
  return device;
}

QJsonObject remoteEvent(const QString& shorthand) {
  const QStringList words = shorthand.split(' ', Qt::SkipEmptyParts);
  const QString kind = words.value(0);
  const QJsonObject device = remoteDevice(words.mid(1));
  if (kind == "deleted") return {{"type", "remote_deleted"}, {"device", device}};
  if (kind == "found") return {{"type", "server_device"}, {"device", device}};
  if (kind == "password") return {{"type", "remote_password"}, {"device", device}};
  // Any other kind is passed on as the state unchecked, a misspelled one included.
  return {{"type", "remote_state"}, {"state", kind}, {"device", device}};
}

QStringList remoteEventLines(const QStringList& shorthands) {
  QStringList lines;
  for (const QString& shorthand : shorthands) lines << sendLine(remoteEvent(shorthand));
  return lines;
}

namespace {

void addLines(const QAbstractItemModel* model, const QModelIndex& parent,
              const QString& indent, QStringList& lines) {
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex first = model->index(row, 0, parent);
    // What counts is having children, not depth: a host or hub row without any is printed as a
    // leaf, with all its cells.
    if (model->hasChildren(first)) {
      lines << indent + first.data().toString();
      addLines(model, first, indent + "  ", lines);
      continue;
    }
    QStringList cells;
    for (int column = 0; column < model->columnCount(parent); ++column)
      cells << model->index(row, column, parent).data().toString();
    lines << indent + cells.join('|');
  }
}

}  // namespace

QStringList treeLines(const QAbstractItemModel* model) {
  QStringList lines;
  addLines(model, QModelIndex(), QString(), lines);
  return lines;
}

QStringList describeRemote(const QList<QJsonObject>& requests) {
  QStringList lines;
  for (const QJsonObject& request : requests) {
    QString line = request.value("type").toString();
    if (request.contains("host")) line += " host=" + request.value("host").toString();
    const QJsonObject device = request.value("device").toObject();
    if (!device.isEmpty()) {
      line += QString(" %1:%2/%3/%4")
                  .arg(device.value("host").toString())
                  .arg(device.value("port").toInt())
                  .arg(device.value("hub").toString(),
                       device.value("usbport").toString());
      if (device.value("auth").toBool()) line += " auth";
      // Tests for the member, not its text, so an empty password still prints "password=" and
      // differs from none.
      if (device.contains("password"))
        line += " password=" + device.value("password").toString();
    }
    if (request.contains("flag"))
      line += request.value("flag").toBool() ? " flag=true" : " flag=false";
    lines << line;
  }
  return lines;
}
