#pragma once
// Key presses and releases written as boot-keyboard reports to the gadget's
// /dev/hidgN at a steady pace, each counted as it arrives as an input event
// on the client's event device: one key at a time, going round a..z.
#include <string>

namespace soak {

struct KeyProbeRequest {
  std::string name;
  std::string hidg;
  std::string event;
  double seconds;
  double drain;
};

int runKeyProbe(const KeyProbeRequest& request);

}  // namespace soak
