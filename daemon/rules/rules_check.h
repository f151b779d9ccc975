// lumaportd --check-rules: reads the rules without starting the daemon, and
// prints their faults and what the share rules do with each device plugged
// in now.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "devices/local_device.h"
#include "peer/known_servers.h"

namespace lumaportd {

// Prints every fault of the share rules of `files` as "FILE:LINE: WHAT",
// then one line a device of `devices` that is not a hub: what the rules do
// with it. Shares are shown as the daemon makes them at start, device after
// device, on the port takeRulePort gives: a share whose own port a device
// before it holds is refused. Returns the exit status: 0 when every line was
// read, 1 when a fault was printed.
int checkShareRules(const std::vector<std::string>& files, uid_t owner,
                    const std::vector<LocalDevice>& devices, std::ostream& out);

// Prints every fault of the connect rules of `files`, the remote ports they
// would connect being unknown offline; `known` holds the pins that stand
// for keys. Returns the exit status as above.
int checkConnectRules(const std::vector<std::string>& files, uid_t owner,
                      const KnownServers& known, std::ostream& out);

}  // namespace lumaportd
