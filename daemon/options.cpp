#include "options.h"

#include <sstream>

#include <boost/program_options.hpp>

#include "tandrel/controller.h"

namespace lumaportd {

namespace po = boost::program_options;

namespace {

// "off", "PORT", "ADDR:PORT" or "[ADDR]:PORT" (IPv6 addresses in brackets).
void parseListen(const std::string& text, Options& options) {
  if (text == "off") {
    options.listenAddress.clear();
    options.listenPort = 0;
    return;
  }
  const UsageError bad("bad --listen value '" + text + "'");
  std::string address, port = text;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find("]:");
    if (close == std::string::npos) throw bad;
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (std::size_t colon = text.find(':'); colon != std::string::npos) {
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  bool digits = !port.empty() && port.size() <= 5 &&
                port.find_first_not_of("0123456789") == std::string::npos;
  unsigned long value = digits ? std::stoul(port) : 0;
  if (value == 0 || value > 65535 || (port != text && address.empty())) throw bad;
  options.listenAddress = address;
  options.listenPort = static_cast<unsigned short>(value);
}

po::options_description description(Options& options) {
  po::options_description described("Options");
  described.add_options()
      ("socket", po::value(&options.socketPath)->value_name("PATH"),
       "control socket (default: $LUMAPORT_SOCKET, else /run/lumaport/lumaportd.sock)")
      ("sysfs", po::value(&options.sysfsRoot)->value_name("DIR"),
       "sysfs root to read USB devices from (default: /sys)")
      ("state", po::value(&options.stateFile)->value_name("FILE"),
       "state file (default: /var/lib/lumaport/state.json)")
      ("listen",
       po::value<std::string>()->value_name("[ADDR:]PORT|off")->notifier(
           [&options](const std::string& text) { parseListen(text, options); }),
       "where other daemons explore this one's shares (default: 7243 on every "
       "address; off: nowhere)")
      ("foreground", po::bool_switch(&options.foreground),
       "stay in the foreground and log to standard error")
      ("help,h", po::bool_switch(&options.help), "print this help and exit")
      ("version,V", po::bool_switch(&options.version), "print the version and exit");
  return described;
}

}  // namespace

Options parseOptions(int argc, const char* const argv[]) {
  Options options;
  options.socketPath = brannic::TandrelController::getSocketPath();
  po::options_description described = description(options);
  try {
    po::variables_map values;
    po::store(po::command_line_parser(argc, argv).options(described).run(), values);
    po::notify(values);
  } catch (const po::error& error) {
    throw UsageError(error.what());
  }
  return options;
}

std::string helpText() {
  Options ignored;
  std::ostringstream text;
  text << "Usage: lumaportd [options]\n"
       << "The lumaport daemon: shares this machine's USB ports and connects to\n"
       << "ports shared by others, driven by lumaportc and lumaport-gui.\n\n"
       << description(ignored);
  return text.str();
}

}  // namespace lumaportd
