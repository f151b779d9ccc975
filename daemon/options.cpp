#include "options.h"

#include <sstream>

#include <boost/program_options.hpp>

#include "tandrel/controller.h"

namespace lumaportd {

namespace po = boost::program_options;

namespace {

po::options_description description(Options& options) {
  po::options_description described("Options");
  described.add_options()
      ("socket", po::value(&options.socketPath)->value_name("PATH"),
       "control socket (default: $LUMAPORT_SOCKET, else /run/lumaport/lumaportd.sock)")
      ("sysfs", po::value(&options.sysfsRoot)->value_name("DIR"),
       "sysfs root to read USB devices from (default: /sys)")
      ("state", po::value(&options.stateFile)->value_name("FILE"),
       "state file (default: /var/lib/lumaport/state.json)")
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
