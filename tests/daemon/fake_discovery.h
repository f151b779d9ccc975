// Discovery made up by a test: it records what the daemon announces, answers
// every search with the hosts or the error the test has set, and tells a
// watch of the servers the test makes appear.
#pragma once

#include <boost/asio/io_context.hpp>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "discovery/discovery.h"

namespace lumaportd::test {

class FakeDiscovery : public Discovery {
 public:
  explicit FakeDiscovery(boost::asio::io_context& io) : io_(io) {}

  void announce(unsigned short port) override { announced.push_back(port); }
  void withdraw() override { ++withdrawn; }
  // Answers later on the loop, as a real search does.
  void browse(FoundHandler onFound, DoneHandler onDone) override;
  WatchId watch(FoundHandler onAnnounced) override;
  void unwatch(WatchId watch) override { watchers_.erase(watch); }

  // `server` announces itself: the watches that run then are told on the loop.
  void appear(const FoundServer& server);
  // On the loop: whether a watch runs.
  bool watching() const { return !watchers_.empty(); }

  // Set before the daemon runs; read after it has stopped.
  std::vector<FoundServer> hosts;
  std::string error;
  std::vector<unsigned short> announced;
  int withdrawn = 0;

 private:
  boost::asio::io_context& io_;
  std::map<WatchId, FoundHandler> watchers_;  // used on the loop only
  WatchId lastWatch_ = 0;
};

}  // namespace lumaportd::test
