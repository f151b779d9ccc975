// The whole daemon run in-process on a sysfs tree the test changes, with
// uevents injected in place of the kernel's, a private socket and state file,
// and its log kept for the test to read.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon.h"
#include "fake_uevent_source.h"
#include "sysfs_tree.h"
#include "temp_dir.h"
#include "wire_client.h"

namespace lumaportd::test {

class HotplugDaemon {
 public:
  HotplugDaemon() = default;
  // Stops the daemon when it still runs.
  ~HotplugDaemon();
  HotplugDaemon(const HotplugDaemon&) = delete;
  HotplugDaemon& operator=(const HotplugDaemon&) = delete;

  // Starts the daemon on the tree, with `configure` given the options last.
  void start(const std::function<void(Options&)>& configure = nullptr);
  // Shuts the daemon down on its loop, as a stop request does, and waits.
  void stop();
  // A front-end past its hello: broadcasts reach it.
  std::unique_ptr<WireClient> connect();
  void inject(Uevent::Action action, const std::string& devname) {
    uevents_->inject(action, devname);
  }
  // A device plugged into the tree, and the kernel's event for it.
  void plugIn(const std::string& devname, const std::string& product) {
    tree_.plug(devname, product);
    inject(Uevent::Action::kAdd, devname);
  }
  // A device taken out of the tree, and the kernel's event for it.
  void pullOut(const std::string& devname) {
    tree_.unplug(devname);
    inject(Uevent::Action::kRemove, devname);
  }
  std::string log();

  TempDir& dir() { return dir_; }
  SysfsTree& tree() { return tree_; }
  const std::string& statePath() const { return state_; }
  Logger& logger() { return logger_; }

 private:
  TempDir dir_;
  SysfsTree tree_;
  std::string state_ = dir_.file("state.json");
  std::mutex mutex_;
  std::string lines_;
  Logger logger_{[this](int, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_ += line + "\n";
  }};
  std::unique_ptr<Daemon> daemon_;
  FakeUeventSource* uevents_ = nullptr;
  std::thread loop_;
};

}  // namespace lumaportd::test
