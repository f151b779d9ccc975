// The local sharing commands: `share`, `unshare` and `break`.
#include <vector>

#include <boost/format.hpp>
#include <tandrel/text.h>

#include "arguments.h"
#include "console.h"
#include "exception.h"

using brannic::Device;

namespace {

// The words before the password, which is the rest of the line.
constexpr long kShareWords = 5;

}  // namespace

std::string Console::sharePassword(const std::string& args) {
  // Tested first, because the tail of a whole device text with more than five words would
  // otherwise be taken for a password.
  if (Device(args, true)) return "";
  // Five splits give up to six parts: `4000 1-1 desk y n my pass` ends with `my pass` in words[5],
  // its blank kept. do_share() and passwordOf() both come here, so the text to hide is the text
  // that is set.
  const std::vector<std::string> words = brannic::split(args, kShareWords);
  return words.size() > kShareWords ? words[kShareWords] : std::string();
}

// Either a whole device text, or "[host:]tcp_port devname [nickname encrypt
// compress password]" where the password is the rest of the line.
int Console::do_share(const std::string& name, std::string& args) {
  if (args.empty()) return usage(name);
  Device device(args, true);
  if (device) return checkResult(name, m_controller.localShare(device));

  const std::vector<std::string> words = brannic::split(args, kShareWords);
  if (words.size() < 2) return usage(name);
  std::string host;
  std::string portText;
  unsigned short port = 0;
  splitHostPort(words[0], host, portText);
  if (!parsePort(portText, port))
    throw Exception(boost::format("bad tcp_port value '%1%'") % words[0]);
  device = Device(host, port, words[1]);
  if (!device)
    throw Exception(boost::format("cannot create device '%1%'") % words[1]);
  // The optional words are read by position, so each needs those before it: a password can follow
  // only when nickname, encrypt and compress are given too.
  if (words.size() > 2) device.setDeviceNick(words[2]);
  if (words.size() > 3) device.setEncryption(parseFlag(words[3], "ENCRYPT"));
  if (words.size() > 4) device.setCompression(parseFlag(words[4], "COMPRESS"));
  const std::string password = sharePassword(args);
  if (!password.empty()) device.setPassword(password);
  return checkResult(name, m_controller.localShare(device));
}

int Console::do_unshare(const std::string& name, std::string& args) {
  if (args.empty()) return usage(name);
  // Compared whole, not as a prefix: `al` goes on to be read as a device text.
  if (args == "all") return checkResult(name, m_controller.localUnshareAll());
  const Device device(args, true);
  if (!device) throw Exception(boost::format("invalid device '%1%'") % args);
  return checkResult(name, m_controller.localUnshare(device));
}

int Console::do_break(const std::string& name, std::string& args) {
  if (args.empty()) return usage(name);
  // As in do_unshare(), true asks for a local device text; `rm` and `disconnect` pass false.
  const Device device(args, true);
  if (!device) throw Exception(boost::format("invalid device '%1%'") % args);
  return checkResult(name, m_controller.localDisconnectClient(device));
}
