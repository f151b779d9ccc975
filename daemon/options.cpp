/*
 * Turns the command line into an Options value and throws UsageError for what it cannot use.
 * parseOptions sets the default socket path, joins optional values to their options, parses the
 * words and refuses stray ones. Values reach Options only in the final notify step, whose
 * notifiers run parseListen, parseAddressPort and parseGrace. helpText prints the same option
 * table that the parser uses, so an option added there appears in both.
 */
#include "options.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include <boost/program_options.hpp>

#include "tandrel/controller.h"

namespace lumaportd {

namespace po = boost::program_options;

namespace {

// "PORT", "ADDR:PORT" or "[ADDR]:PORT" (IPv6 addresses in brackets), the
// value of `option`.
void parseAddressPort(const std::string& text, const char* option, std::string& address,
                      unsigned short& port) {
  // Built first because each check below throws the same error, which quotes the whole value and
  // not just the part that failed.
  const UsageError bad(std::string("bad ") + option + " value '" + text + "'");
  std::string host, number = text;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:7243" the bracket closes at 4, so the host is the 3 characters from 1, "::1", and
    // the number starts at 6, "7243".
    std::size_t close = text.find("]:");
    if (close == std::string::npos) throw bad;
    host = text.substr(1, close - 1);
    number = text.substr(close + 2);
  } else if (std::size_t colon = text.find(':'); colon != std::string::npos) {
    // Splits at the first colon, so an IPv6 address without brackets is refused: "fe80::1:80"
    // leaves ":1:80" as the number, which fails the digit check.
    host = text.substr(0, colon);
    number = text.substr(colon + 1);
  }
  // At most five digits, so that stoul cannot overflow; "70000" passes here and fails the range
  // check below. Text that is no number becomes 0, which is refused there too.
  bool digits = !number.empty() && number.size() <= 5 &&
                number.find_first_not_of("0123456789") == std::string::npos;
  unsigned long value = digits ? std::stoul(number) : 0;
  // `number` differs from `text` only when an address was split off, and that address must not be
  // empty: ":80" is refused, while a plain "80" passes with an empty host.
  if (value == 0 || value > 65535 || (number != text && host.empty())) throw bad;
  // Written only after every check, so a bad value leaves the caller's address and port untouched.
  address = host;
  port = static_cast<unsigned short>(value);
}

// "off" or an address and port.
void parseListen(const std::string& text, Options& options) {
  // Port 0 can mark "off" because parseAddressPort never yields it.
  if (text == "off") {
    options.listenAddress.clear();
    options.listenPort = 0;
    return;
  }
  parseAddressPort(text, "--listen", options.listenAddress, options.listenPort);
}

// Whole seconds from 0 to kLongestGrace.
std::chrono::seconds parseGrace(const std::string& text) {
  // The length limit keeps stoul in range; a value such as "9999" gets past it and is left to the
  // comparison with kLongestGrace.
  const bool digits = !text.empty() && text.size() <= 4 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const std::chrono::seconds grace(digits ? std::stoul(text) : 0);
  // 0 is a valid grace, so bad text has to be told by `digits` and not by the value.
  if (!digits || grace > kLongestGrace) throw UsageError("bad --grace value '" + text + "'");
  return grace;
}

// The table keeps pointers and references into `options`, which must therefore outlive it. An
// option that takes a value and is not given leaves its field alone; the switches are set to
// false.
po::options_description description(Options& options) {
  po::options_description described("Options");
  described.add_options()
      ("socket", po::value(&options.socketPath)->value_name("PATH"),
       "control socket (default: $LUMAPORT_SOCKET, else /run/lumaport/lumaportd.sock)")
      ("sysfs", po::value(&options.sysfsRoot)->value_name("DIR"),
       "sysfs root to read USB devices from (default: /sys)")
      ("state", po::value(&options.stateFile)->value_name("FILE"),
       "state file (default: /var/lib/lumaport/state.json)")
      ("rules-dir", po::value(&options.rulesDir)->value_name("DIR"),
       "folder of the share and connect rules (default: /etc/lumaport)")
      ("listen",
       po::value<std::string>()->value_name("[ADDR:]PORT|off")->notifier(
           [&options](const std::string& text) { parseListen(text, options); }),
       "where other daemons explore this one's shares (default: 7243 on every "
       "address; off: nowhere)")
      ("usbip",
       po::value<std::string>()
           ->value_name("[ADDR:]PORT")
           ->implicit_value(std::to_string(kUsbipPort))
           ->notifier([&options](const std::string& text) {
             // Given alone, the option arrives here as the text of kUsbipPort, a bare port, which
             // leaves the address empty.
             parseAddressPort(text, "--usbip", options.usbipAddress, options.usbipPort);
           }),
       "also answer USB/IP clients, such as the kernel's usbip tools, with the shares "
       "that have no password nor encryption (port 3240 when given alone; default: off)")
      ("grace",
       po::value<std::string>()->value_name("SECONDS")->notifier(
           [&options](const std::string& text) { options.grace = parseGrace(text); }),
       "how long a connected device's session may go without hearing from the other "
       "machine, over a network cut say, before it is given up: 0 to 3600 (default: 60; "
       "0: about 10 s)")
      ("resume",
       po::value<std::string>()->value_name("on|off")->notifier([&options](const std::string& text) {
         if (text != "on" && text != "off") throw UsageError("bad --resume value '" + text + "'");
         options.resume = text == "on";
       }),
       "whether a session with another lumaportd may go on over a new connection when its "
       "own is lost within the grace time; such sessions always pass through a relay "
       "(default: on)")
      ("foreground", po::bool_switch(&options.foreground),
       "stay in the foreground and log to standard error")
      ("fingerprint", po::bool_switch(&options.fingerprint),
       "print the fingerprint of this daemon's host key, as clients show it when they "
       "first trust it, and exit")
      ("check-rules",
       po::value<std::string>()
           ->value_name("[FILE]")
           ->implicit_value("")
           ->notifier([&options](const std::string& file) {
             // FILE is optional, so a flag of its own records that the option was given.
             options.checkRules = true;
             options.checkRulesFile = file;
           }),
       "print the faults of the rules file FILE (without it: of the rules of --rules-dir) "
       "and what the share rules do with each device plugged in, and exit: 0 when every "
       "line was read, 1 otherwise")
      ("help,h", po::bool_switch(&options.help), "print this help and exit")
      ("version,V", po::bool_switch(&options.version), "print the version and exit");
  return described;
}

}  // namespace

Options parseOptions(int argc, const char* const argv[]) {
  Options options;
  // Set before parsing, so that a --socket on the command line replaces it.
  options.socketPath = brannic::TandrelController::getSocketPath();
  po::options_description described = description(options);
  // --usbip and --check-rules take their value in the next word too, unless
  // that is an option: the parser alone would take a value only after '='.
  std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  // Written as i + 1 < size, not i < size - 1, which would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    // "--usbip 3240" becomes "--usbip=3240", while "--usbip --foreground" stays two words and
    // takes the implicit port. The test for an empty word must come before front(), which needs a
    // character.
    if ((words[i] == "--usbip" || words[i] == "--check-rules") && !words[i + 1].empty() &&
        words[i + 1].front() != '-') {
      words[i] += "=" + words[i + 1];
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
  try {
    const po::parsed_options parsed = po::command_line_parser(words).options(described).run();
    // Without a positional description the parser keeps stray words aside
    // instead of refusing them; a typo must not start the daemon unnoticed.
    for (const po::option& option : parsed.options) {
      // Named options have a position_key of -1; a stray word has its position there and its text
      // in `value`.
      if (option.position_key >= 0) {
        throw UsageError("unexpected argument '" + option.value.front() + "'");
      }
    }
    po::variables_map values;
    po::store(parsed, values);
    // store() only collects the values; this call runs the notifiers and writes the fields of
    // `options`, so stray words are refused before any of that happens.
    po::notify(values);
  } catch (const po::error& error) {
    // Unknown options and missing values come as the library's own errors; callers get them as
    // UsageError, like the faults found here.
    throw UsageError(error.what());
  }
  return options;
}

std::string stateDirectory(const Options& options) {
  std::string directory = std::filesystem::path(options.stateFile).parent_path().string();
  // A bare "state.json" has no parent path, and its folder is the current one;
  // "/var/lib/lumaport/state.json" gives "/var/lib/lumaport".
  return directory.empty() ? "." : directory;
}

std::string helpText() {
  // description() needs an Options to point into, but nothing is parsed here, so this one is never
  // filled.
  Options ignored;
  std::ostringstream text;
  text << "Usage: lumaportd [options]\n"
       << "       lumaportd --check-rules [FILE] [--rules-dir DIR] [--sysfs DIR]\n"
       << "The lumaport daemon: shares this machine's USB ports and connects to\n"
       << "ports shared by others, driven by lumaportc and lumaport-gui.\n\n"
       << description(ignored);
  return text.str();
}

}  // namespace lumaportd
