/*
 * Builds a scripted daemon's lines as plain strings and flattens requests to text, so a test can
 * compare whole lists.
 */
#include "window_session.h"

#include <QJsonDocument>

QString sendLine(const QJsonObject& event) {
  // Compact JSON has no line breaks, so the event stays one script line.
  return "send " + QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

QStringList scriptAfterStart(const QStringList& events, const QString& marker) {
  QStringList script = {"expect enum_local", "expect enum_remote",
                        "expect enum_shared", "expect get_compression"};
  script << events;
  script << sendLine({{"type", "version"}, {"version", marker}});
  script << "until-closed";
  return script;
}

QStringList describe(const QList<QJsonObject>& requests) {
  QStringList lines;
  for (const QJsonObject& request : requests) {
    QString line = request.value("type").toString();
    // Checked by presence, so a false ratio still shows.
    if (request.contains("ratio"))
      line += request.value("ratio").toBool() ? " ratio=true" : " ratio=false";
    const QJsonObject device = request.value("device").toObject();
    // A missing device reads as an empty object and adds nothing; a missing port shows as port=0.
    if (!device.isEmpty())
      line += " devname=" + device.value("devname").toString() +
              " port=" + QString::number(device.value("port").toInt());
    lines << line;
  }
  return lines;
}
