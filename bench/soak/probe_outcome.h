#pragma once
// How a probe of one device ends, as its exit status: the soak driver
// accepts Incomplete only where the fault table says the device goes.
namespace soak {

enum ProbeOutcome : int {
  kProbeClean = 0,       // every record arrived once, in order, intact
  kProbeDamaged = 1,     // something doubled, corrupted or wrong arrived
  kProbeUsage = 2,       // bad arguments
  kProbeIncomplete = 3,  // the device went, or records were lost or are still missing
};

}  // namespace soak
