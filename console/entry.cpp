/*
 * Parses the options and feeds one Console with command lines from standard input, then from -c,
 * then from the -f files, and last from the words left on the command line. Each line of the first
 * three sources runs before the next is taken, with a default wait of 0; the last line gets the -t
 * timeout and is a `wait` when another source was used and no words are left. The command table
 * has to be filled before passwords are looked up, and these are hidden in the arguments before
 * the console is attached.
 */
#include "entry.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <boost/program_options.hpp>
#include <lumaport/version.h>

#include "console.h"
#include "exception.h"
#include "hide_in_arguments.h"

namespace po = boost::program_options;

namespace {

struct HelpRow {
  const char* usage;
  const char* description;
};

// These texts stand beside the usage printers of the command table, so a changed command needs
// both. The columns are aligned by the tabs inside the strings, which have to fit the length of
// each usage text.
const HelpRow kHelpRows[] = {
    {"add <device>\t\t\t", "add remote USB port"},
    {"break <device>\t\t", "force disconnect client from local USB port"},
    {"connect <device> [password]\t",
     "connect to remote USB port, reconnect on error"},
    {"connect_once <device> [password]",
     "connect to remote USB port, do not reconnect on error"},
    {"daemon <reload|stop>\t\t",
     "'reload' has the same effect as kill -SIGHUP,\n\t\t\t\t\t'stop' will "
     "terminate the daemon"},
    {"disconnect <device>\t\t", "disconnect from remote USB port"},
    {"explore host1 [host2 ...]\t", "list shared USB ports on given host(s)"},
    {"loglevel "
     "[emergency|alert|critical|error|warning|notice|info|debug]\n",
     "\t\t\t\tget or set loglevel of the daemon"},
    {"ls <local|shared|remote|net>\t",
     "list local, shared or remote USB ports on localhost\n\t\t\t\t\tor shared "
     "USB ports on network"},
    {"rm <device>\t\t\t", "delete remote USB port"},
    {"share tcp_port devname [nickname encrypt compress password]\n",
     "\t\t\t\tshares local USB port on given tcp_port\n\t\t\t\t\t'encrypt' can "
     "be number (set if non-zero) or [y|yes|true|encrypt]\n\t\t\t\t\t"
     "'compress' can be number (set if non-zero) or [y|yes|true|compress]"},
    {"unshare <device> | all\t", "unshare local USB port or all ports"},
};

void printHelp(const char* program, const po::options_description& options) {
  std::cout << versionString()
            << boost::format("Usage: %1% [OPTIONS] [COMMAND]\n") % program
            << "\n"
            << options << "Commands:\n";
  for (const HelpRow& row : kHelpRows)
    std::cout << "  " << row.usage << "\t" << row.description << "\n";
}

// A terminal is never read; a closed descriptor is no source either.
bool stdinIsSource() { return !isatty(0) && errno != EBADF; }

}  // namespace

// The text ends with its own newline, so callers add none.
std::string versionString() {
  return std::string("lumaportc ") + LUMAPORT_VERSION + "\n";
}

void runStreamCommands(Console& console, std::istream& stream) {
  std::string line;
  while (std::getline(stream, line)) {
    boost::trim(line);
    // Tested after trimming, so an indented `#` line is skipped too; a `#` later in a line stays
    // part of the command.
    if (line.empty() || line[0] == '#') continue;
    console.addCommand(line);
    // Runs before the next line is read, so a program writing to a pipe gets its commands executed
    // as it goes. A script that needs time for an answer in between puts a `wait` there.
    console.processCommands(0);
  }
}

int runConsole(int argc, char** argv) {
  po::options_description options("Options", 80, 40);
  options.add_options()
      ("help,h", "show this help message")
      ("list,l", "show command list")
      ("command,c", po::value<std::vector<std::string>>(),
       "execute command and exit")
      ("file,f", po::value<std::vector<std::string>>(),
       "execute commands from file and exit")
      ("timeout,t", po::value<int>()->default_value(100),
       "milliseconds to wait for response from the daemon")
      ("verbose,v", "verbose mode")
      ("version,V", "get program version");
  const po::parsed_options parsed = po::command_line_parser(argc, argv)
                                        .options(options)
                                        .allow_unregistered()
                                        .run();
  // Unknown options and plain words are collected in order as the final command: `-t 500 ls local`
  // leaves {ls, local}.
  std::vector<std::string> words =
      po::collect_unrecognized(parsed.options, po::include_positional);
  po::variables_map values;
  po::store(parsed, values);
  po::notify(values);

  // Help and version end the run before the console exists, so they need no daemon.
  if (values.count("help")) {
    printHelp(argv[0], options);
    return 0;
  }
  if (values.count("version")) {
    std::cout << versionString();
    return 0;
  }

  // Asked before connecting: with descriptor 0 closed, the daemon socket
  // would become descriptor 0 and be read as a command stream.
  const bool readStdin = stdinIsSource();
  Console console(values.count("verbose") > 0);
  // passwordOf() looks names up in the table, so this has to come before the calls below.
  Console::initCommands();
  // Before anything runs or waits: a password typed with -c or in the
  // command words must not stay readable by others for the whole run.
  if (values.count("command")) {
    for (const std::string& command :
         values["command"].as<std::vector<std::string>>())
      hideInArguments(argc, argv, Console::passwordOf(command));
  }
  // Joined in the same way as for addCommand() at the end, so the password found is the one in
  // that line. The parsed options are strings of their own, so changing argv leaves the commands
  // intact.
  hideInArguments(argc, argv, Console::passwordOf(boost::join(words, " ")));
  console.attach();
  if (values.count("list")) {
    Console::printCommandList();
    return 0;
  }

  bool hadCommands = false;
  if (readStdin) {
    runStreamCommands(console, std::cin);
    // The read loop also ends by failing at the normal end of input, so bad() is asked, which
    // stands for a real read error.
    if (std::cin.bad()) throw Exception("cannot read standard input");
    hadCommands = true;
  }
  if (values.count("command")) {
    for (const std::string& command :
         values["command"].as<std::vector<std::string>>()) {
      console.addCommand(command);
      console.processCommands(0);
    }
    hadCommands = true;
  }
  if (values.count("file")) {
    for (const std::string& path :
         values["file"].as<std::vector<std::string>>()) {
      // Files are opened one by one, so the commands of earlier files have already run when a
      // later path cannot be opened.
      std::ifstream file(path);
      if (!file.is_open())
        throw Exception(boost::format("cannot open file '%1%'") % path);
      runStreamCommands(console, file);
      if (file.bad())
        throw Exception(boost::format("cannot read file '%1%'") % path);
    }
    hadCommands = true;
  }

  // Given in milliseconds, while `wait` takes seconds: the default 100 becomes `wait 0.1`.
  const int timeout = values["timeout"].as<int>();
  // The closing wait collects the answers to commands that ran without one.
  if (words.empty() && hadCommands)
    words = {"wait", (boost::format("%1%") %
                      (static_cast<float>(timeout) / 1000.0f)).str()};
  // Without words and without another source this line is empty, and dispatch() has its "command
  // expected" exception for that.
  console.addCommand(boost::join(words, " "));
  console.processCommands(timeout);
  return 0;
}
