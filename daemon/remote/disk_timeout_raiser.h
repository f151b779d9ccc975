// Makes the disks of a device attached on a virtual port wait out the grace
// time. While a connection stalls, the client's kernel has no timer but each
// SCSI command's timeout (30 s by default): past it the command is aborted
// and the device reset, and past about six of them the I/O fails. So a disk
// whose timeout is shorter than the grace time plus a command's usual time
// gets that, once per disk while its device stays attached.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "kernel/vhci_disks.h"
#include "logger.h"

namespace lumaportd {

class DiskTimeoutRaiser {
 public:
  // The kernel's default command timeout: what a command may take once the
  // connection flows again.
  static constexpr std::chrono::seconds kCommandTime{30};

  // Does nothing with `grace` 0.
  DiskTimeoutRaiser(const VhciDisks& disks, std::chrono::seconds grace, Logger& logger);

  // Raises the timeout of the disks on `port` not looked at yet.
  void check(int port);
  // The device on `port` has gone: disks found there later are new ones.
  void forget(int port);

 private:
  const VhciDisks& disks_;
  const std::chrono::seconds grace_;
  Logger& logger_;
  std::map<int, std::set<std::string>> done_;  // names of the disks looked at, by port
};

}  // namespace lumaportd
