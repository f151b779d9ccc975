/*
 * Builds a command line and environment for the console program, runs it to its end and boils the
 * result down to output, error text and one status number. The runners differ only in the command
 * they prepare; all of them end in capture.
 */
#include "console_run.h"

#include <unistd.h>

#include <algorithm>
#include <ostream>

namespace console_test {

namespace {

Outcome capture(const testing_process::Command& command) {
  const testing_process::Result result = testing_process::run(command);
  // A run that timed out gets -1, so it can't pass for one that exited with 0 or 1.
  return {result.out, result.err, result.timedOut ? -1 : result.status};
}

}  // namespace

Outcome runConsole(const std::string& socket, const std::vector<std::string>& args,
                   testing_process::Command::Input input, const std::string& text) {
  testing_process::Command command;
  command.argv = {LUMAPORTC_PATH};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env["LUMAPORT_SOCKET"] = socket;
  command.input = input;
  command.text = text;
  return capture(command);
}

Outcome runPatiently(const std::string& socket, std::vector<std::string> args,
                     testing_process::Command::Input input, const std::string& text) {
  const bool timed = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "-t" || arg == "-v";
  });
  // The option goes first, since words after a command can be its arguments: ls n becomes -t 1000
  // ls n.
  if (!timed) args.insert(args.begin(), {"-t", "1000"});
  return runConsole(socket, args, input, text);
}

Outcome runConsoleAsNobody(const std::vector<std::string>& args) {
  testing_process::Command command;
  // Without --clear-groups the process would keep root's supplementary groups despite its new user
  // and group ids.
  command.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                  "--clear-groups", LUMAPORTC_PATH};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return capture(command);
}

bool runningAsRoot() { return ::getuid() == 0; }

void PrintTo(const Outcome& outcome, std::ostream* stream) {
  *stream << "{out: \"" << outcome.out << "\", err: \"" << outcome.err
          << "\", status: " << outcome.status << "}";
}

bool operator==(const Outcome& a, const Outcome& b) {
  return a.out == b.out && a.err == b.err && a.status == b.status;
}

}  // namespace console_test
