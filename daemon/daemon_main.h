// The whole of lumaportd's main: options, start, detach and run, with the
// kernel's USB/IP drivers given by the caller, so that a test build can fake them.
#pragma once

#include <functional>

#include "kernel/kernel.h"

namespace lumaportd {

// Parses the command line, starts the daemon with the kernel that `kernel`
// makes, detaches unless asked to stay in the foreground, and runs until it
// is stopped. Returns the exit status.
int runDaemon(int argc, char* argv[], const std::function<Kernel()>& kernel);

}  // namespace lumaportd
