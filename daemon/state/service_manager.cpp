/*
 * Speaks to systemd through its notification socket: reports readiness, stores descriptors under a
 * name, removes them, and takes back those stored before. Whether there is a manager is decided
 * once, in the constructor, and without one the sending methods do nothing.
 */
#include "state/service_manager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumaportd {

ServiceManager::ServiceManager() : keeps_(std::getenv("NOTIFY_SOCKET") != nullptr) {}

std::vector<StoredDescriptors> ServiceManager::takeBack() {
  char** names = nullptr;
  // The 1 clears the variables, so a second call finds nothing. A negative count, on error, skips
  // the loop and gives an empty result.
  const int count = ::sd_listen_fds_with_names(1, &names);
  std::vector<StoredDescriptors> stored;
  for (int i = 0; i < count; ++i) {
    const std::string name = names && names[i] ? names[i] : "";
    const int fd = SD_LISTEN_FDS_START + i;
    // Descriptors count up from 3: the names a, b, a give a with 3 and 5, and b with 4.
    auto group = std::find_if(stored.begin(), stored.end(),
                              [&name](const StoredDescriptors& kept) { return kept.name == name; });
    if (group == stored.end()) {
      stored.push_back({name, {fd}});
    } else {
      group->fds.push_back(fd);
    }
  }
  // The library allocates the array and each name, and leaves both to the caller to free.
  if (names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
  }
  return stored;
}

void ServiceManager::ready() const {
  if (keeps_) ::sd_notify(0, "READY=1");
}

bool ServiceManager::keep(const std::string& name, const std::vector<int>& fds) {
  if (!keeps_ || fds.empty()) return false;
  const std::string message = "FDSTORE=1\nFDNAME=" + name;
  // Zero means there was no socket to notify and a negative value an error, so only a positive
  // result counts as sent.
  return ::sd_pid_notify_with_fds(0, 0, message.c_str(), fds.data(),
                                  static_cast<unsigned>(fds.size())) > 0;
}

void ServiceManager::forget(const std::string& name) {
  if (!keeps_) return;
  const std::string message = "FDSTOREREMOVE=1\nFDNAME=" + name;
  ::sd_notify(0, message.c_str());
}

}  // namespace lumaportd
