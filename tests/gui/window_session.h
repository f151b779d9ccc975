// Helpers shared by the tests that run one window against one scripted
// daemon: the script lines around the events, and the requests as text.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The script lines that send `event` as one frame.
QString sendLine(const QJsonObject& event);

// Sends `events` once the window has made its four initial requests, then a
// version event carrying `marker` (the test waits for its debug line to know
// the events were handled), then logs requests until the window goes.
QStringList scriptAfterStart(const QStringList& events, const QString& marker);

// A request as "type", or "type key=value" for the members a test names.
QStringList describe(const QList<QJsonObject>& requests);
