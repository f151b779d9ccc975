/*
 * Starts the daemon binary with fork and exec and follows it until it is reaped. The constructor
 * polls the child's exit and the socket in turn, so it returns with a daemon that answers or with
 * a recorded exit status. From then on pid_ is the state: positive while the child is unreaped, -1
 * once waitpid has collected it. Signalling, waiting and destruction all go by it.
 */
#include "daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace lumaportd::test {

namespace {

bool accepts(const std::string& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string basicSysfs() { return LUMAPORT_FIXTURE_SYSFS; }

std::vector<std::string> DaemonProcess::standard(const std::string& socketPath,
                                                 const std::string& sysfs,
                                                 const std::string& stateFile) {
  // Off: a daemon under test must not announce itself on this machine's
  // network, nor take up the machine's own share rules.
  const std::string rules = (std::filesystem::path(stateFile).parent_path() / "rules").string();
  return {"--socket", socketPath, "--sysfs",     sysfs, "--state", stateFile,
          "--listen", "off",      "--rules-dir", rules};
}

DaemonProcess::DaemonProcess(const std::string& socketPath,
                             const std::vector<std::string>& arguments,
                             const std::string& logPath)
    : logPath_(logPath) {
  std::vector<std::string> words{LUMAPORTD_BINARY, "--foreground"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of words, which must not change or move until exec.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Appending keeps the output of an earlier daemon when a test restarts one on the same log.
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Bounded so that a daemon that never comes up fails the test, not hangs it.
  for (int tries = 0; tries < 3000; ++tries) {
    int status = 0;
    // An early exit is no exception here: running() turns false and wait() gives the stored
    // status.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      pid_ = -1;
      return;
    }
    if (accepts(socketPath)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("lumaportd did not come up on " + socketPath);
}

DaemonProcess::~DaemonProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    wait();
  }
}

void DaemonProcess::signal(int signal) {
  // Without the check, a pid_ of -1 would make kill signal every process this user may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

int DaemonProcess::wait() {
  // Bounded so that a daemon that does not stop fails the test, not hangs it.
  for (int tries = 0; pid_ > 0 && tries < 3000; ++tries) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string DaemonProcess::log() const {
  std::ifstream in(logPath_);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace lumaportd::test
