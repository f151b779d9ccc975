// The bookkeeping of one search, apart from Avahi so that it can be tested:
// which servers were reported, and whether anything is still to come.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace lumaportd {

class SearchProgress {
 public:
  // A server's service was seen, on one interface and protocol of many: true
  // when it is worth resolving, as its server has not been reported yet.
  bool seen(const std::string& server);
  // One resolving of the server's service ended. Gives the host to report
  // when this is the server's first address; a server reachable over both
  // IPv4 and IPv6 is reported once. An empty host means the resolving failed.
  std::optional<std::string> resolved(const std::string& server, const std::string& host);
  // The network has answered what it will answer soon.
  void allForNow() { allForNow_ = true; }
  // Nothing more is to be expected: all answered, nothing left to resolve.
  bool complete() const;

 private:
  struct Server {
    int resolving = 0;
    bool reported = false;
  };
  std::map<std::string, Server> servers_;
  bool allForNow_ = false;
};

// The host to dial for `address` found on the interface named `interface`:
// IPv6 link-local addresses mean nothing without their interface.
std::string dialableHost(const std::string& address, const std::string& interface);

}  // namespace lumaportd
