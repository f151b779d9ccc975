// One machine of a two-daemon test: the real daemon built on fake USB/IP
// drivers, with its own socket, state, copy of a fixture tree, fake kernel
// directory and explore port on 127.0.0.1, driven through the real lumaportc.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace peer_test {

using namespace std::chrono_literals;

// A TCP port of 127.0.0.1 that nothing listened on a moment ago.

struct ConsoleRun {
  int status = -1;
  std::string out, err;
};

class PeerDaemon {
 public:
  explicit PeerDaemon(const std::string& name);
  ~PeerDaemon();
  PeerDaemon(const PeerDaemon&) = delete;
  PeerDaemon& operator=(const PeerDaemon&) = delete;

  // Before start(): the daemon may open only `count` files.
  void limitOpenFiles(unsigned count) { openFiles_ = count; }
  // Before the next start(): the daemon answers USB/IP clients on usbipPort().
  void serveUsbip() { usbipPort_ = testing_process::freeTcpPort(); }

  // Starts the daemon and waits for its socket; a front-end that watches
  // every event starts with it (see events()).
  void start();
  // SIGTERM, and waits for the daemon to end.
  void stop();
  // SIGKILL: nothing is given back, as in a crash.
  void crash();
  // SIGHUP: the daemon reads its state file and its device tree again.
  void reload();

  // Runs lumaportc on this daemon's socket with `args`, until no answer has
  // come for `idle` (a second by default; lumaportc's own default is for
  // people, not for a loaded machine).
  ConsoleRun console(std::vector<std::string> args,
                     std::chrono::milliseconds idle = 1s) const;
  // Waits until the watching front-end has printed `line` (a whole line),
  // `count` times in all since the daemon started.
  bool waitForEvent(const std::string& line, int count = 1,
                    std::chrono::milliseconds bound = 30s) const;
  // What the watching front-end has printed since the daemon started, its
  // errors included.
  std::string events() const;

  unsigned short explorePort() const { return explorePort_; }
  unsigned short usbipPort() const { return usbipPort_; }
  std::string socketPath() const { return directory_.file("socket"); }
  const std::string& name() const { return name_; }
  std::string log() const;
  // The copy of the fixture tree that this daemon reads as its sysfs.
  std::string sysfs() const { return directory_.file("sysfs"); }
  // A path in the fake kernel's directory, such as "exported/1-1.2".
  std::string kernelPath(const std::string& relative) const;
  std::string stateFile() const { return directory_.file("state"); }
  // The daemon's --rules-dir, empty until a test writes rules there.
  std::string rulesDir() const { return directory_.file("rules"); }

 private:
  std::string name_;
  testing_process::TempDir directory_;
  unsigned short explorePort_;
  unsigned short usbipPort_ = 0;
  unsigned openFiles_ = 0;
  int starts_ = 0;
  std::unique_ptr<testing_process::Process> daemon_;
  std::unique_ptr<testing_process::Process> watcher_;
};

}  // namespace peer_test
