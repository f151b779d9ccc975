/*
 * Answers searches and announces servers from the loop, never inside the caller's own call.
 */
#include "fake_discovery.h"

#include <boost/asio/post.hpp>

namespace lumaportd::test {

void FakeDiscovery::browse(FoundHandler onFound, DoneHandler onDone) {
  boost::asio::post(io_, [this, onFound, onDone] {
    // Read when the post runs; with an error set, the hosts are not reported.
    if (error.empty()) {
      for (const FoundServer& server : hosts) onFound(server);
    }
    onDone(error);
  });
}

Discovery::WatchId FakeDiscovery::watch(FoundHandler onAnnounced) {
  // Ids start at 1 and are not reused.
  watchers_.emplace(++lastWatch_, std::move(onAnnounced));
  return lastWatch_;
}

void FakeDiscovery::appear(const FoundServer& server) {
  boost::asio::post(io_, [this, server] {
    // Copies: a handler may end its watch.
    const std::map<WatchId, FoundHandler> watchers = watchers_;
    for (const auto& watcher : watchers) watcher.second(server);
  });
}

}  // namespace lumaportd::test
