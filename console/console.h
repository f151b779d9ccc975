// Console: the console program's central object. It owns the daemon socket
// and the one controller, runs queued command lines through the dispatcher,
// waits on the socket for the answers and prints every event as a line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>

#include <tandrel/controller.h>
#include <tandrel/device.h>
#include <tandrel/device_info.h>
#include <tandrel/event_handler.h>

// The wait time that a `wait` command leaves for the wait right after it, in
// milliseconds: 0 none pending, negative without end. The cycle clears it
// after every command.
extern int g_timeout;

class Console : private brannic::TandrelEventHandler {
 public:
  explicit Console(bool verbose);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Fills the command table; once, before any command runs.
  static void initCommands();
  // Prints "COMMANDS:" and every command name, one per line.
  static void printCommandList();
  // The password that a command line carries (`share`'s last word,
  // `connect`'s and `connect_once`'s text after the device), so that it can
  // be hidden before the line runs; "" when it has none. Never throws.
  static std::string passwordOf(const std::string& line);

  // Registers the console as the controller's event handler and asks the
  // daemon to save its device list (the answer does not matter).
  void attach();

  void addCommand(const std::string& line) { m_commands.push_back(line); }
  // Runs queued lines until none is left; each is followed by a wait.
  void processCommands(int defaultTimeout);
  void close();

 private:
  using Handler = int (Console::*)(const std::string& name, std::string& args);
  using UsagePrinter = void (*)(const std::string& name);

  // Dispatch and handler contract. findCommand() throws when `name` is no
  // command nor the prefix of exactly one.
  static std::map<std::string, Handler>::const_iterator findCommand(
      const std::string& name);
  int dispatch(const std::string& line);
  int checkResult(const std::string& name, int result);
  static int usage(const std::string& name);
  void waitForEvents(int timeout);

  // Handlers of the command table.
  int do_wait(const std::string& name, std::string& args);
  int do_explore(const std::string& name, std::string& args);
  int do_version(const std::string& name, std::string& args);
  int do_loglevel(const std::string& name, std::string& args);
  int do_ls(const std::string& name, std::string& args);
  int do_help(const std::string& name, std::string& args);
  int do_break(const std::string& name, std::string& args);
  int do_daemon(const std::string& name, std::string& args);
  int do_share(const std::string& name, std::string& args);
  int do_unshare(const std::string& name, std::string& args);
  int do_add(const std::string& name, std::string& args);
  int do_rm(const std::string& name, std::string& args);
  int do_connect(const std::string& name, std::string& args);
  int do_connect_once(const std::string& name, std::string& args);
  int do_disconnect(const std::string& name, std::string& args);
  int connectDevice(const std::string& name, std::string& args,
                    bool reconnect);
  // `share`'s password: the rest of the line after five words, unless the
  // line is one whole device text.
  static std::string sharePassword(const std::string& args);
  // `connect`'s device text, invalid when there is none, and the text after
  // it in `password`.
  static brannic::Device splitDeviceAndPassword(const std::string& args,
                                                std::string& password);

  // TandrelEventHandler.
  ssize_t writeToDaemon(const void* data, size_t size) override;
  ssize_t readFromDaemon(void* buffer, size_t size) override;
  void onError(const std::string& text) override;
  void onMessage(const std::string& text, bool incoming) override;
  void onVersion(const std::string& version) override;
  void onLoglevel(int level) override;
  void onLocalDeviceTreeEnumerated() override;
  void onSharedDevicesEnumerated() override;
  void onRemoteDevicesEnumerated() override;
  void onServerFound(const std::string& host) override;
  void onServerDeviceFound(brannic::Device& device) override;
  void onServerDevicesEnumerated(const std::string& host) override;
  void onLocalDeviceInfo(const std::string& devname,
                         const brannic::DeviceInfo& info) override;
  void onLocalAddedRemoved(const std::string& devname, int ports,
                           const std::string& name, bool plugged) override;
  void onLocalSharedUnshared(brannic::Device& device, bool shared) override;
  void onLocalAcquiredReleased(brannic::Device& device,
                               bool acquired) override;
  void onRemoteConnecting(brannic::Device& device) override;
  void onRemoteConnected(brannic::Device& device) override;
  void onRemoteReconnecting(brannic::Device& device) override;
  void onRemoteDisconnecting(brannic::Device& device) override;
  void onRemoteDisconnected(brannic::Device& device) override;
  void onRemoteDeleted(brannic::Device& device) override;
  void onRemotePasswordRequired(brannic::Device& device) override;
  void onCompressionHint(bool ratio) override;

  static std::map<std::string, Handler> s_commands;
  static std::map<std::string, UsagePrinter> s_usage;

  bool m_verbose;
  int m_sockfd;
  brannic::TandrelController m_controller;
  std::deque<std::string> m_commands;
  std::set<std::string> m_servers;  // hosts queued for exploring by `ls net`
};
