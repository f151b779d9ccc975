// The remote port commands: `add`, `rm`, `connect`, `connect_once` and
// `disconnect`.
#include <cassert>
#include <vector>

#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <tandrel/text.h>

#include "arguments.h"
#include "console.h"
#include "exception.h"

using brannic::Device;

namespace {

// A local port added as a remote one reached through "localhost": kernel
// name 1-1.2 sits on hub usb1 at port port1.2.
Device remoteFromLocal(const Device& local) {
  assert(local.host().empty());
  const std::string kernel = local.kernel_devname();
  const auto dash = kernel.find('-');
  const std::string bus = kernel.substr(0, dash);
  const std::string path =
      dash == std::string::npos ? std::string() : kernel.substr(dash + 1);
  // A name without a dash is all bus and no path. An empty part is passed on as empty, not as a
  // bare `usb` or `port`.
  Device remote("localhost", local.reverse_host(), local.port(),
                bus.empty() ? std::string() : "usb" + bus,
                path.empty() ? std::string() : "port" + path);
  assert(remote && remote.isRemote());
  remote.update(local, true);
  return remote;
}

}  // namespace

int Console::do_add(const std::string& name, std::string& args) {
  if (args.empty()) return usage(name);
  // Three readings are tried in turn: a remote device text, a local device text, and last
  // [host:]tcp_port. The first valid one decides.
  const Device remote(args, false);
  if (remote) return checkResult(name, m_controller.remoteAdd(remote));
  const Device local(args, true);
  if (local)
    return checkResult(name, m_controller.remoteAdd(remoteFromLocal(local)));

  std::string host;
  std::string portText;
  unsigned short port = 0;
  // `add 5000` leaves the host empty and becomes a callback device with `*` where
  // remoteFromLocal() passes the reverse host; `add box:5000` keeps `box` as its host and leaves
  // that place empty.
  splitHostPort(args, host, portText);
  if (!parsePort(portText, port))
    throw Exception(boost::format("bad tcp_port value '%1%'") % portText);
  // Without a host the server connects back to this machine.
  const Device device =
      host.empty()
          ? Device("TDCallbackServer", "*", port, "TDManualHub", "TDManualPort")
          : Device(host, "", port, "TDManualHub", "TDManualPort");
  if (!device)
    throw Exception(boost::format("cannot create device '%1%'") % args);
  return checkResult(name, m_controller.remoteAdd(device));
}

int Console::do_rm(const std::string& name, std::string& args) {
  if (args.empty()) return usage(name);
  // Takes a full remote device text only. The short port form of `add` ends in the exception, as
  // do_add() gets to it just when this same constructor finds the text invalid.
  const Device device(args, false);
  if (!device) throw Exception(boost::format("invalid device '%1%'") % args);
  return checkResult(name, m_controller.remoteDelete(device));
}

int Console::do_disconnect(const std::string& name, std::string& args) {
  if (args.empty()) return usage(name);
  const Device device(args, false);
  if (!device) throw Exception(boost::format("invalid device '%1%'") % args);
  return checkResult(name, m_controller.remoteDisconnect(device));
}

int Console::do_connect(const std::string& name, std::string& args) {
  return connectDevice(name, args, true);
}

int Console::do_connect_once(const std::string& name, std::string& args) {
  return connectDevice(name, args, false);
}

// The argument is a device text, optionally followed by a password that may
// hold blanks; the device is searched by cutting words off the right.
Device Console::splitDeviceAndPassword(const std::string& args,
                                       std::string& password) {
  Device device;
  size_t previousCount = 0;
  for (long splits = 1;; ++splits) {
    // Each round cuts one more word off the right, so the longest beginning that is a device wins:
    // for a device D, `D my pass` is tried as `D my` and then as `D`.
    const std::vector<std::string> words = brannic::rsplit(args, splits);
    Device candidate(words[0], false);
    if (candidate) {
      // Read before the password is cleared and put back after, so the flag keeps its value
      // whatever setPassword() does to it.
      const bool authorization = candidate.authorization();
      candidate.setPassword("");
      candidate.setAuthorization(authorization);
      const std::string text = candidate.asString(false);
      // The password is found by length: after a device text of 20 characters it is the rest of
      // the arguments from offset 20, less leading blanks. This relies on asString() giving the
      // device back as long as it was typed; a longer text could put substr() past the end, so it
      // is refused.
      if (text.size() > args.size())
        throw Exception(
            boost::format("cannot find the password after device '%1%'") % text);
      password = boost::trim_left_copy(args.substr(text.size()));
      device = candidate;
      break;
    }
    // No further word could be cut. The whole text is tried last, for a device text whose own last
    // word was cut in the first round; the password stays empty.
    if (words.size() == previousCount) {
      device = Device(args, false);
      break;
    }
    previousCount = words.size();
  }
  return device;
}

int Console::connectDevice(const std::string& name, std::string& args,
                           bool reconnect) {
  if (args.empty()) return usage(name);
  std::string password;
  Device device = splitDeviceAndPassword(args, password);
  if (!device) return usage(name);

  // A password must be given exactly when the device asks for authorization; either mismatch ends
  // here, before a request goes out.
  if (device.authorization()) {
    if (password.empty())
      throw Exception(
          boost::format("authorization is required for device '%1%'") %
          device.asString(false));
    device.setPassword(password);
  } else if (!password.empty()) {
    throw Exception(
        boost::format("no authorization is required for device '%1%'") %
        device.asString(false));
  }
  return checkResult(name, m_controller.remoteConnect(device, reconnect));
}
