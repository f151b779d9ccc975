// The service manager that runs the daemon (systemd), when one does: told
// when the daemon is ready, it also keeps the sessions' descriptors in its
// file-descriptor store, which it hands to the next process of the service
// after a crash or a restart, and flushes once the service is stopped. Run
// by hand, the daemon has none: then nothing is kept.
#pragma once

#include <string>
#include <vector>

#include "state/session_keeper.h"

namespace lumaportd {

// Descriptors handed back under one name.
struct StoredDescriptors {
  std::string name;
  std::vector<int> fds;
};

class ServiceManager : public SessionKeeper {
 public:
  // Reads the environment the service manager gave ($NOTIFY_SOCKET).
  ServiceManager();

  // The descriptors an earlier process of the service stored, grouped by
  // name, in the order they were handed back ($LISTEN_FDS, $LISTEN_FDNAMES,
  // which are then cleared). Empty when there are none.
  static std::vector<StoredDescriptors> takeBack();

  // The daemon is ready to serve; nothing without a service manager.
  void ready() const;
  bool keeps() const override { return keeps_; }
  bool keep(const std::string& name, const std::vector<int>& fds) override;
  void forget(const std::string& name) override;

 private:
  bool keeps_;
};

}  // namespace lumaportd
