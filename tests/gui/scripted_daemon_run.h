// One run of the scripted daemon on a private socket for one window: the
// script is played to the window's connection, and the requests the daemon
// received are read back from its log once the window has gone.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class ScriptedDaemonRun {
 public:
  // Starts the daemon with these script lines and points LUMAPORT_SOCKET at
  // its socket. started() tells whether it came up.
  explicit ScriptedDaemonRun(const QStringList& script);
  ~ScriptedDaemonRun();
  ScriptedDaemonRun(const ScriptedDaemonRun&) = delete;
  ScriptedDaemonRun& operator=(const ScriptedDaemonRun&) = delete;

  bool started() const { return started_; }
  // Waits for the daemon to end its script (the window must have closed its
  // connection by then) and returns the requests it received, hellos left
  // out, in order. Empty when the daemon did not end in time.
  QList<QJsonObject> finish();
  // The "type" of each of those requests.
  QStringList finishTypes();
  // What the daemon wrote on standard error, for failure messages.
  QString diagnostics();

 private:
  QTemporaryDir dir_;
  QProcess process_;
  bool started_ = false;
};

// A path in a fresh directory where no daemon listens.
QString unusedSocketPath(const QTemporaryDir& dir);
