#pragma once
// A disk under soak: blocks written at a steady pace, each synced and read
// back around every cache, with the checksum ledger kept in a file across
// rounds; at the end of a round every block the ledger knows is read back.
// The same ledger checks the gadget's backing image on the server's side.
#include <string>

namespace soak {

struct DiskProbeRequest {
  std::string name;
  std::string device;  // the client's /dev/sdX, or the backing image
  std::string ledger;
  unsigned round;
  double seconds;  // 0: only read back what the ledger knows
};

int runDiskProbe(const DiskProbeRequest& request);

}  // namespace soak
