// The real lumaportd as a child process in the foreground, on a private
// socket, sysfs tree and state file; its standard error goes to a log file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumaportd::test {

class DaemonProcess {
 public:
  // Starts lumaportd with --foreground and `arguments`, and waits until
  // `socketPath` accepts connections or the daemon has exited.
  DaemonProcess(const std::string& socketPath, const std::vector<std::string>& arguments,
                const std::string& logPath);
  // Sends SIGTERM when the daemon still runs, and reaps it.
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Waits for the daemon to exit; its exit status, or -1 when a signal ended
  // it or it had to be killed after several seconds.
  int wait();
  bool running() const { return pid_ > 0; }
  // Sends `signal` to the running daemon.
  void signal(int signal);
  std::string log() const;

  // The usual arguments: socket, sysfs tree and state file, and the rules
  // folder "rules" beside the state file.
  static std::vector<std::string> standard(const std::string& socketPath,
                                           const std::string& sysfs,
                                           const std::string& stateFile);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string logPath_;
};

// The fixture tree every daemon test runs on.
std::string basicSysfs();

}  // namespace lumaportd::test
