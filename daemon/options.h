// The daemon's command line. Parsing is apart from main so that tests can
// check defaults and errors without starting anything.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace lumaportd {

// The explore port a daemon listens on unless told otherwise.
constexpr unsigned short kExplorePort = 7243;
// The USB/IP port of --usbip given alone, the one the kernel's tools use.
constexpr unsigned short kUsbipPort = 3240;
// The longest --grace: an hour.
constexpr std::chrono::seconds kLongestGrace{3600};

struct Options {
  std::string socketPath;
  std::string sysfsRoot = "/sys";
  std::string stateFile = "/var/lib/lumaport/state.json";
  std::string rulesDir = "/etc/lumaport";
  // The well-known TCP port where other daemons explore this one's shares;
  // port 0 when exploring is turned off. An empty address means every one.
  std::string listenAddress;
  unsigned short listenPort = kExplorePort;
  // Where USB/IP clients list and import shares; port 0 when off.
  std::string usbipAddress;
  unsigned short usbipPort = 0;
  // How long a session may go without hearing from its peer before it is
  // given up; 0 gives up after about 10 s, as the data socket always did.
  std::chrono::seconds grace{60};
  // Sessions between two daemons may be resumed on a new connection when
  // theirs is lost; they then go through a relay, never the kernel's socket.
  bool resume = true;
  bool foreground = false;
  bool help = false;
  bool version = false;
  bool fingerprint = false;
  // --check-rules: print what the rules of checkRulesFile (or, when it is
  // empty, those of rulesDir) say, without starting the daemon.
  bool checkRules = false;
  std::string checkRulesFile;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws UsageError for unknown options, missing values and stray words.
Options parseOptions(int argc, const char* const argv[]);
// The directory of the state file, where the host key and the pins live too.
std::string stateDirectory(const Options& options);
// The text of -h.
std::string helpText();

}  // namespace lumaportd
