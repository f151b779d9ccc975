// The bookkeeping of one search, apart from Avahi so that it can be tested:
// which address to report for each server, when, and whether more may come.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lumaportd {

class SearchProgress {
 public:
  // What to report of a server: the key it was seen under, and the host.
  struct Found {
    std::string server;
    std::string host;
  };

  // A server's service was seen, on one interface and protocol of many: true
  // when it is worth resolving, as its server has not been reported yet.
  bool seen(const std::string& server);
  // One resolving of the server's service ended with the dialable `host`,
  // or with nothing when it failed.
  void resolved(const std::string& server, const std::string& host);
  // The network has answered what it will answer soon.
  void allForNow() { allForNow_ = true; }
  // The hosts to report now, one per server and each server once. An IPv4
  // address goes at once; a server known only by IPv6 waits until no IPv4
  // address can come for it any more, or until the search is `ending`.
  std::vector<Found> take(bool ending = false);
  // Nothing more is to be expected: all answered, nothing left to resolve.
  bool complete() const;

 private:
  struct Server {
    int resolving = 0;
    bool reported = false;
    std::string ipv4, other;
  };
  std::map<std::string, Server> servers_;
  bool allForNow_ = false;
};

// The host to dial for `address` found on the interface named `interface`:
// IPv6 link-local addresses mean nothing without their interface.
std::string dialableHost(const std::string& address, const std::string& interface);

}  // namespace lumaportd
