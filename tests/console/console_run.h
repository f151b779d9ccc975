// Running the real lumaportc in end-to-end tests: against the daemon socket
// of a test, with a chosen standard input, as root or as an unprivileged user.
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace console_test {

// Whether the programs run under the sanitizers, which make them several
// times slower than anyone runs them: checks whose subject is how long the
// console waits are timed in the normal build only.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

struct Outcome {
  std::string out;
  std::string err;
  int status;
};

// Runs lumaportc with `args` and LUMAPORT_SOCKET set to `socket`. Unless
// the args set the wait time (-t) or test its report (-v), the console waits
// a second for answers instead of 100 ms, so that a loaded machine loses none.
Outcome runPatiently(const std::string& socket, std::vector<std::string> args,
                     testing_process::Command::Input input =
                         testing_process::Command::Input::kNull,
                     const std::string& text = "");

// Runs lumaportc with exactly `args` and LUMAPORT_SOCKET set to `socket`.
Outcome runConsole(const std::string& socket, const std::vector<std::string>& args,
                   testing_process::Command::Input input =
                       testing_process::Command::Input::kNull,
                   const std::string& text = "");

// The same program run as the user nobody through setpriv.
Outcome runConsoleAsNobody(const std::vector<std::string>& args);

bool runningAsRoot();

// For gtest's messages when an outcome differs.
void PrintTo(const Outcome& outcome, std::ostream* stream);
bool operator==(const Outcome& a, const Outcome& b);

}  // namespace console_test
