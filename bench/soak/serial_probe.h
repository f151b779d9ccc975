#pragma once
// Sequence-numbered records both ways at once over one serial port, whose
// two ends (the gadget's ttyGSn and the client's ttyACMn) this process
// holds: a steady pace for a given time, then a bounded wait for the rest.
#include <string>

namespace soak {

struct SerialProbeRequest {
  std::string name;  // the stream's name, with the round in it
  std::string gadgetTty;
  std::string hostTty;
  double seconds;  // how long records are sent
  double drain;    // how long the rest may take to arrive
};

// Runs the probe, prints its one line of account and gives a ProbeOutcome.
int runSerialProbe(const SerialProbeRequest& request);

}  // namespace soak
