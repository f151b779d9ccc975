#include "daemon_main.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include <lumaport/version.h>

#include "daemon.h"
#include "detach.h"
#include "devices/sysfs_device_source.h"
#include "logger.h"
#include "options.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "rules/rule_files.h"
#include "rules/rules_check.h"

namespace lumaportd {

namespace {

// The exit status of a command line that cannot be parsed, or asks for the
// help instead of a daemon, apart from the status 1 of a daemon that could
// not start.
constexpr int kUsageStatus = 2;

// Paths stay valid after the daemon changes its directory to /.
void makeAbsolute(std::string& path) {
  if (!path.empty()) path = std::filesystem::absolute(path).lexically_normal().string();
}

// For an administrator to compare with the fingerprint a client logged when
// it first trusted this server.
int printFingerprint(const Options& options) {
  const std::string path = stateDirectory(options) + "/host_key";
  try {
    if (std::optional<HostKey> key = HostKey::load(path)) {
      std::cout << fingerprint(key->publicKey()) << "\n";
      return 0;
    }
    std::cerr << "lumaportd: there is no host key file " << path
              << " yet; the daemon makes it when it first starts\n";
  } catch (const HostKeyError& error) {
    std::cerr << "lumaportd: " << error.what() << "\n";
  }
  return 1;
}

// The connect rules of `files`, with the keys this daemon pinned, which
// stand for keys that rules do not give.
int checkConnect(const Options& options, const std::vector<std::string>& files, uid_t owner) {
  try {
    const KnownServers known(stateDirectory(options) + "/known_servers");
    return checkConnectRules(files, owner, known, std::cout);
  } catch (const KnownServersError& error) {
    std::cerr << "lumaportd: " << error.what() << "\n";
    return 1;
  }
}

// The rules of `options.checkRulesFile` (connect rules when its name starts
// with "connect"), or the share and then the connect rules of the rules
// folder; share rules are checked against the devices of the sysfs tree.
int checkRules(const Options& options) {
  const uid_t owner = ::geteuid();
  const std::string& file = options.checkRulesFile;
  if (std::filesystem::path(file).filename().string().rfind("connect", 0) == 0) {
    return checkConnect(options, {file}, owner);
  }
  const std::vector<LocalDevice> devices = SysfsDeviceSource(options.sysfsRoot).devices();
  if (!file.empty()) return checkShareRules({file}, owner, devices, std::cout);
  const int share = checkShareRules(ruleFiles(options.rulesDir, "share"), owner, devices, std::cout);
  const int connect = checkConnect(options, ruleFiles(options.rulesDir, "connect"), owner);
  return std::max(share, connect);
}

}  // namespace

int runDaemon(int argc, char* argv[], const std::function<Kernel()>& kernel) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "lumaportd: " << error.what() << "\nTry 'lumaportd --help'.\n";
    return kUsageStatus;
  }
  if (options.help) {
    std::cout << helpText();
    return kUsageStatus;
  }
  if (options.version) {
    std::cout << "lumaportd " LUMAPORT_VERSION "\n";
    return 0;
  }
  makeAbsolute(options.socketPath);
  makeAbsolute(options.sysfsRoot);
  makeAbsolute(options.stateFile);
  makeAbsolute(options.rulesDir);
  if (options.fingerprint) return printFingerprint(options);
  if (options.checkRules) return checkRules(options);
  std::signal(SIGPIPE, SIG_IGN);

  Logger logger(Logger::stderrSink());
  try {
    Daemon daemon(options, logger, Daemon::kernelUevents, Daemon::avahiDiscovery, kernel());
    daemon.start();
    if (!options.foreground) {
      logger.setSink(Logger::syslogSink());
      detach(daemon.io());
    }
    daemon.run();
  } catch (const std::exception& error) {
    logger.error(error.what());
    return 1;
  }
  return 0;
}

}  // namespace lumaportd
