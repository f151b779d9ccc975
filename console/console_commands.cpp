// The command table, the dispatcher that looks names up in it, the usage
// texts, and the listing commands `help`, `ls` and `explore`.
#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <tandrel/text.h>

#include "arguments.h"
#include "console.h"
#include "exception.h"

// Both maps are static, so passwordOf() can use them without a Console object. Their sorted order
// matters: findCommand() relies on names with a common beginning being neighbours.
std::map<std::string, Console::Handler> Console::s_commands;
std::map<std::string, Console::UsagePrinter> Console::s_usage;

namespace {

void printWaitUsage(const std::string& name) {
  std::cout << name << " [seconds]\t\twait for response from the daemon\n";
}

void printExploreUsage(const std::string& name) {
  std::cout << name
            << " host1 [host2 ...]\t\tlist shared USB ports on given host(s)\n";
}

void printVersionUsage(const std::string& name) {
  std::cout << name << "\t\tget version of the daemon\n";
}

void printLoglevelUsage(const std::string& name) {
  std::vector<std::string> levels;
  for (int level = 0; level <= 7; ++level)
    levels.push_back(brannic::getLoglevelStr(level));
  std::cout << name << " [" << boost::join(levels, "|")
            << "]\t\tget or set loglevel of the daemon\n";
}

void printLsUsage(const std::string& name) {
  std::cout << name
            << " <local|shared|remote|net>\t\tlist local, shared or remote USB "
               "ports on localhost or shared USB ports on network\n";
}

void printHelpUsage(const std::string& name) {
  std::cout << name << " [topic]\t\tlist topics or show help for given topic\n";
}

void printBreakUsage(const std::string& name) {
  std::cout << name << " <device>\t\tforce disconnect client from local USB port\n";
}

void printDaemonUsage(const std::string& name) {
  std::cout << name
            << " <reload|stop>\t\t'reload' has the same effect as kill "
               "-SIGHUP, 'stop' will terminate the daemon\n";
}

void printShareUsage(const std::string& name) {
  std::cout << name
            << " tcp_port devname [nickname encrypt compress password]\n"
               "shares local USB port on given tcp_port\n"
               "'encrypt' can be number (set if non-zero) or "
               "[y|yes|true|encrypt]\n"
               "'compress' can be number (set if non-zero) or "
               "[y|yes|true|compress]\n";
}

void printUnshareUsage(const std::string& name) {
  std::cout << name << " <device> | all\t\tunshare local USB port or all ports\n";
}

void printAddUsage(const std::string& name) {
  std::cout << name
            << " <device> or add [host:]tcp_port\t\tadd a remote USB port.\n"
               "Specify the remote host name and port (or only the port for a "
               "reverse connection).\n"
               "To indicate an IPv6 address, enclose it in square brackets, "
               "i.e. [ip]:port.\n";
}

void printRmUsage(const std::string& name) {
  std::cout << name << " <device>\t\tdelete remote USB port\n";
}

void printConnectUsage(const std::string& name) {
  std::cout << name
            << " <device> [password]\t\tconnect to remote USB port, reconnect "
               "on error\n";
}

void printConnectOnceUsage(const std::string& name) {
  std::cout << name
            << " <device> [password]\t\tconnect to remote USB port, do not "
               "reconnect on error\n";
}

void printDisconnectUsage(const std::string& name) {
  std::cout << name << " <device>\t\tdisconnect from remote USB port\n";
}

// A name twice in the table is a fault of the table itself.
template <typename Map, typename Value>
void insertOnce(Map& map, const std::string& name, Value value) {
  // emplace() keeps the first entry and reports false for a second one of the same name, so a
  // duplicate stops the set-up instead of being dropped unnoticed.
  if (!map.emplace(name, value).second)
    throw std::logic_error("command '" + name + "' is in the table twice");
}

}  // namespace

void Console::initCommands() {
  struct Entry {
    const char* name;
    Handler handler;
    UsagePrinter usage;
  };
  // Handler and usage text go in under the same name, since usage() relies on every dispatched
  // name having both.
  static const Entry kTable[] = {
      {"wait", &Console::do_wait, printWaitUsage},
      {"explore", &Console::do_explore, printExploreUsage},
      {"version", &Console::do_version, printVersionUsage},
      {"loglevel", &Console::do_loglevel, printLoglevelUsage},
      {"ls", &Console::do_ls, printLsUsage},
      {"help", &Console::do_help, printHelpUsage},
      {"break", &Console::do_break, printBreakUsage},
      {"daemon", &Console::do_daemon, printDaemonUsage},
      {"share", &Console::do_share, printShareUsage},
      {"unshare", &Console::do_unshare, printUnshareUsage},
      {"add", &Console::do_add, printAddUsage},
      {"rm", &Console::do_rm, printRmUsage},
      {"connect", &Console::do_connect, printConnectUsage},
      {"connect_once", &Console::do_connect_once, printConnectOnceUsage},
      {"disconnect", &Console::do_disconnect, printDisconnectUsage},
  };
  // Emptied first, so that a repeated call rebuilds the table instead of failing in insertOnce().
  s_commands.clear();
  s_usage.clear();
  for (const Entry& entry : kTable) {
    insertOnce(s_commands, entry.name, entry.handler);
    insertOnce(s_usage, entry.name, entry.usage);
  }
}

void Console::printCommandList() {
  std::cout << "COMMANDS:\n";
  for (const auto& entry : s_usage) std::cout << "  " << entry.first << std::endl;
}

int Console::usage(const std::string& name) {
  // at() finds the name because handlers are given the full name from the table, not the
  // abbreviation that was typed. EINVAL becomes the handler's own result, with no request sent.
  s_usage.at(name)(name);
  return EINVAL;
}

// An exact name wins; otherwise the name must be the prefix of exactly one.
std::map<std::string, Console::Handler>::const_iterator Console::findCommand(
    const std::string& name) {
  // Without this first look `connect` could not be run, as it is also a prefix of `connect_once`
  // and would count as ambiguous.
  auto command = s_commands.find(name);
  if (command != s_commands.end()) return command;
  std::vector<std::string> candidates;
  // lower_bound() lands on the first name not less than the typed one, and names sharing a prefix
  // stand side by side, so the walk can stop at the first mismatch. `dis` collects just
  // `disconnect`; `l` collects `loglevel` and `ls` and is refused with both in the message.
  for (auto it = s_commands.lower_bound(name);
       it != s_commands.end() && isPrefixOf(name, it->first); ++it)
    candidates.push_back(it->first);
  if (candidates.empty())
    throw Exception(boost::format("unknown command '%1%'") % name);
  if (candidates.size() > 1)
    throw Exception(boost::format("ambiguous command '%s' => %s") % name %
                    boost::join(candidates, ", "));
  return s_commands.find(candidates.front());
}

int Console::dispatch(const std::string& line) {
  // One split at most leaves everything after the command name in words[1] as a single text, inner
  // blanks included, which passwords need.
  const std::vector<std::string> words = brannic::split(line, 1);
  if (words.empty()) throw Exception("command expected, try -h[elp]");
  std::string args =
      words.size() > 1 ? boost::trim_right_copy(words[1]) : std::string();
  const auto command = findCommand(words[0]);
  // The full table name is passed on, so `dis` reports its errors and usage as `disconnect`.
  return (this->*(command->second))(command->first, args);
}

// Takes the line apart in the same way as dispatch() and gives the rest to the helpers that the
// handlers use themselves, so the text found is the one the command will use. A change to the
// splitting in one place has to be made in the other too.
std::string Console::passwordOf(const std::string& line) {
  const std::vector<std::string> words = brannic::split(line, 1);
  if (words.size() < 2) return "";
  const std::string args = boost::trim_right_copy(words[1]);
  if (args.empty()) return "";
  try {
    // Abbreviations are resolved here as well, so `sh` counts as `share`. The reference outlives
    // the iterator, since it refers to the key inside the static map.
    const std::string& name = findCommand(words[0])->first;
    if (name == "share") return sharePassword(args);
    if (name == "connect" || name == "connect_once") {
      std::string password;
      splitDeviceAndPassword(args, password);
      return password;
    }
  } catch (const Exception&) {
    // A line that fails to run sends no password either.
  }
  return "";
}

int Console::do_help(const std::string& name, std::string& args) {
  if (args.empty()) {
    printCommandList();
    return 0;
  }
  // Looked up by exact name: unlike a command, a topic cannot be shortened, so `help dis` ends in
  // the exception below.
  const auto topic = s_usage.find(args);
  if (topic == s_usage.end())
    throw Exception(boost::format("bad %s topic '%s'") % name % args);
  topic->second(args);
  return 0;
}

int Console::do_ls(const std::string& name, std::string& args) {
  // The four words begin with different letters, so a single letter is enough: `ls r` lists the
  // remote ports.
  if (isPrefixOf(args, "local"))
    return checkResult(name, m_controller.enumLocalDeviceTree());
  if (isPrefixOf(args, "shared"))
    return checkResult(name, m_controller.enumSharedDevices());
  if (isPrefixOf(args, "remote"))
    return checkResult(name, m_controller.enumRemoteDevices());
  if (isPrefixOf(args, "net")) {
    // Emptied before the search starts, so hosts seen by an earlier `ls net` are explored again;
    // onServerFound() queues just those not yet in the set.
    m_servers.clear();
    return checkResult(name, m_controller.findServers());
  }
  return usage(name);
}

int Console::do_explore(const std::string& name, std::string& args) {
  if (args.empty()) return usage(name);
  // One request goes out for each host. The values of checkResult() are not passed on, so the
  // command returns 0 once the loop is done.
  for (const std::string& host : brannic::split(args, -1))
    checkResult(name, m_controller.findServerDevices(host));
  return 0;
}
