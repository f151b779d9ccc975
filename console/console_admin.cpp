// The daemon administration commands `loglevel`, `daemon` and `version`, and
// `wait`, which sets the console's own wait time.
#include <string>

#include <boost/format.hpp>
#include <tandrel/text.h>

#include "arguments.h"
#include "console.h"
#include "exception.h"

int Console::do_loglevel(const std::string& name, std::string& args) {
  if (args.empty()) return checkResult(name, m_controller.getLoglevel());
  const int level = brannic::getLoglevelValue(args);
  if (level < 0) return usage(name);
  return checkResult(name, m_controller.setLoglevel(level));
}

// After a request the daemon has taken, the socket is closed at once, so
// that no later command waits on it.
int Console::do_daemon(const std::string& name, std::string& args) {
  int result;
  if (isPrefixOf(args, "reload"))
    result = m_controller.reloadDaemon();
  else if (isPrefixOf(args, "stop"))
    result = m_controller.stopDaemon();
  else
    return usage(name);
  if (result == 0) close();
  return checkResult(name, result);
}

int Console::do_version(const std::string& name, std::string& args) {
  if (!args.empty()) return usage(name);
  return checkResult(name, m_controller.getVersion());
}

int Console::do_wait(const std::string& name, std::string& args) {
  if (args.empty()) {
    g_timeout = -1;
    return 0;
  }
  int milliseconds = 0;
  if (!parseWaitTime(args, milliseconds))
    throw Exception(boost::format("invalid %s timeout value '%s'") % name %
                    args);
  g_timeout = milliseconds;
  return 0;
}
