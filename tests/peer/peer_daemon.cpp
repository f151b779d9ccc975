/*
 * Runs the daemon and a watching lumaportc as child processes, with their files in one temporary
 * directory. start() launches the daemon, waits for its socket, then launches the watcher, whose
 * output file events() and waitForEvent() read back. console() runs short-lived commands against
 * the same socket. stop() and crash() end both processes but keep the directory and ports, so the
 * next start() works on the same state.
 */
#include "peer_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <lumaport/version.h>

namespace peer_test {

namespace fs = std::filesystem;
using testing_process::Command;

PeerDaemon::PeerDaemon(const std::string& name) : name_(name), explorePort_(testing_process::freeTcpPort()) {
  // Links stay links, where fs::copy would otherwise copy what they point to; a relative link
  // within the tree then leads into the copy.
  fs::copy(LUMAPORT_FIXTURE_SYSFS, sysfs(),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(kernelPath(""));
  fs::create_directories(rulesDir());
}

PeerDaemon::~PeerDaemon() { stop(); }

std::string PeerDaemon::kernelPath(const std::string& relative) const {
  return directory_.file("kernel/" + relative);
}

std::string PeerDaemon::log() const { return testing_process::readFile(directory_.file("log")); }

void PeerDaemon::start() {
  ++starts_;
  Command daemon;
  daemon.argv = {LUMAPORTD_FAKE_KERNEL, "--foreground", "--socket", directory_.file("socket"),
                 "--sysfs", sysfs(), "--state", stateFile(),
                 "--listen", "127.0.0.1:" + std::to_string(explorePort_),
                 "--rules-dir", rulesDir()};
  if (usbipPort_ != 0) {
    daemon.argv.insert(daemon.argv.end(), {"--usbip", "127.0.0.1:" + std::to_string(usbipPort_)});
  }
  daemon.openFiles = openFiles_;
  daemon.env = {{"LUMAPORT_FAKE_KERNEL", kernelPath("")}};
  daemon.errPath = directory_.file("log");
  // The log gathers every run, so that a failure shows them all.
  std::ostringstream banner;
  banner << "==== " << name_ << " start " << starts_ << "\n";
  // Written before the process exists, so that the banner stands ahead of the run's own output.
  testing_process::writeFile(directory_.file("log"),
                             testing_process::readFile(directory_.file("log")) + banner.str());
  daemon_ = std::make_unique<testing_process::Process>(daemon);
  if (!testing_process::waitForSocket(directory_.file("socket")))
    throw std::runtime_error(name_ + "'s daemon did not come up:\n" + log());

  Command watcher;
  watcher.argv = {LUMAPORTC_PATH, "-c", "version", "-c", "wait"};
  watcher.env = {{"LUMAPORT_SOCKET", directory_.file("socket")}};
  // Errors ("error: ...") land among the events, in the order they came.
  watcher.outPath = watcher.errPath = directory_.file("events-" + std::to_string(starts_));
  watcher_ = std::make_unique<testing_process::Process>(watcher);
  // The watcher hears every event once its own first question is answered.
  waitForEvent("version 'lumaportd " LUMAPORT_VERSION "'", 1, 20s);
}

// Also called by the destructor, so it must cope with processes that never started or have already
// been stopped.
void PeerDaemon::stop() {
  if (watcher_) watcher_->stop();
  if (daemon_) daemon_->stop(20s);
  watcher_.reset();
  daemon_.reset();
}

void PeerDaemon::crash() {
  if (watcher_) watcher_->stop();
  if (daemon_) {
    daemon_->signal(SIGKILL);
    // The killed process must be gone before a following start() uses the same ports and socket
    // path.
    daemon_->wait(20s);
  }
  watcher_.reset();
  daemon_.reset();
}

// Needs a started daemon, and returns once the signal is sent: callers wait for an effect of the
// reload.
void PeerDaemon::reload() { daemon_->signal(SIGHUP); }

ConsoleRun PeerDaemon::console(std::vector<std::string> args,
                               std::chrono::milliseconds idle) const {
  Command command;
  command.argv = {LUMAPORTC_PATH, "-t", std::to_string(idle.count())};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = {{"LUMAPORT_SOCKET", directory_.file("socket")}};
  const testing_process::Result result = testing_process::run(command, 60s);
  return {result.status, result.out, result.err};
}

// Each start has its own file, so lines from before a restart are not seen here.
std::string PeerDaemon::events() const {
  return testing_process::readFile(directory_.file("events-" + std::to_string(starts_)));
}

// Reads the file again at each poll and counts from the daemon's start, not from the call: to
// await a second "connected" line, pass 2 even if the first came long ago.
bool PeerDaemon::waitForEvent(const std::string& line, int count,
                              std::chrono::milliseconds bound) const {
  return testing_process::waitUntil(
      [&] {
        std::istringstream printed(events());
        int seen = 0;
        for (std::string each; std::getline(printed, each);) seen += each == line;
        return seen >= count;
      },
      bound);
}

}  // namespace peer_test
