/*
 * Raises the command timeout of disks on a virtual port that is shorter than the grace time plus
 * one command's time. Repeated calls of check() pick up disks that appear late, and done_ keeps
 * each from being handled twice until forget() clears the port.
 */
#include "remote/disk_timeout_raiser.h"

#include <cstring>

namespace lumaportd {

DiskTimeoutRaiser::DiskTimeoutRaiser(const VhciDisks& disks, std::chrono::seconds grace,
                                     Logger& logger)
    : disks_(disks), grace_(grace), logger_(logger) {}

void DiskTimeoutRaiser::check(int port) {
  if (grace_.count() == 0) return;
  // With a grace time of 60 s this is 90 s: a disk at 30 s is raised, one at 120 s is left alone.
  const auto wanted = static_cast<unsigned>((grace_ + kCommandTime).count());
  std::set<std::string>& done = done_[port];
  for (const VhciDisk& disk : disks_.disks(port)) {
    if (done.count(disk.name)) continue;
    // A disk still being set up may not show its timeout yet: next time.
    const std::optional<unsigned> timeout = disks_.timeout(disk);
    if (!timeout) continue;
    // Marked before the attempt, so a failure is logged once and not tried again at each check.
    done.insert(disk.name);
    if (*timeout >= wanted) continue;
    const std::string change = "the command timeout of " + disk.name + " on virtual port " +
                               std::to_string(port) + " from " + std::to_string(*timeout) +
                               " s to " + std::to_string(wanted) + " s";
    if (int error = disks_.setTimeout(disk, wanted)) {
      logger_.warning("cannot raise " + change + ": " + std::strerror(error));
    } else {
      logger_.notice("raised " + change + " to cover the grace time");
    }
  }
}

void DiskTimeoutRaiser::forget(int port) { done_.erase(port); }

}  // namespace lumaportd
