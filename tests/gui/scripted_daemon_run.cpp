/*
 * Runs a daemon process against a script file and collects what it logged. The constructor writes
 * the script into a temporary directory, starts the process and polls for its socket path, which
 * it exports through LUMAPORT_SOCKET. finish() waits for the process to exit and parses the log as
 * one JSON object per line; finishTypes() reduces that result to type names.
 */
#include "scripted_daemon_run.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <QtGlobal>

namespace {
// Applied twice in the constructor, to the process start and then to the socket's appearance, so
// construction can take about 10 seconds.
constexpr int kStartMs = 5000;
constexpr int kFinishMs = 10000;
}  // namespace

QString unusedSocketPath(const QTemporaryDir& dir) {
  return dir.filePath("nobody-listens.sock");
}

ScriptedDaemonRun::ScriptedDaemonRun(const QStringList& script) {
  const QString socket = dir_.filePath("daemon.sock");
  QFile file(dir_.filePath("script"));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write((script.join('\n') + '\n').toUtf8());
  file.close();
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start(SCRIPTED_DAEMON,
                 {"--socket", socket, "--script", file.fileName(), "--log",
                  dir_.filePath("log")});
  if (!process_.waitForStarted(kStartMs)) return;
  // The daemon makes the path appear only once it listens.
  QDeadlineTimer deadline(kStartMs);
  // The state check ends the wait early if the process exits before it listens.
  while (!QFileInfo::exists(socket) && !deadline.hasExpired() &&
         process_.state() == QProcess::Running)
    QThread::msleep(5);
  started_ = QFileInfo::exists(socket);
  qputenv("LUMAPORT_SOCKET", socket.toUtf8());
}

ScriptedDaemonRun::~ScriptedDaemonRun() {
  // The process is ended before the members go, so the directory is not removed under a running
  // daemon.
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(kFinishMs);
}

QList<QJsonObject> ScriptedDaemonRun::finish() {
  // waitForFinished is false for a process that has already ended.
  if (process_.state() != QProcess::NotRunning) process_.waitForFinished(kFinishMs);
  if (process_.state() != QProcess::NotRunning ||
      process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) {
    qWarning("scripted daemon did not end its script: %s",
             qPrintable(diagnostics()));
    return {};
  }
  QList<QJsonObject> requests;
  QFile log(dir_.filePath("log"));
  if (!log.open(QIODevice::ReadOnly)) return requests;
  while (!log.atEnd()) {
    const QJsonObject request = QJsonDocument::fromJson(log.readLine()).object();
    if (request.value("type").toString() != "hello") requests << request;
  }
  return requests;
}

QStringList ScriptedDaemonRun::finishTypes() {
  QStringList types;
  for (const QJsonObject& request : finish())
    types << request.value("type").toString();
  return types;
}

QString ScriptedDaemonRun::diagnostics() {
  // Reading drains the buffer, so a second call returns only what arrived since the first.
  return QString::fromUtf8(process_.readAllStandardError());
}
