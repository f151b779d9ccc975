#include "fake_discovery.h"

#include <boost/asio/post.hpp>

namespace lumaportd::test {

void FakeDiscovery::browse(FoundHandler onFound, DoneHandler onDone) {
  boost::asio::post(io_, [this, onFound, onDone] {
    if (error.empty()) {
      for (const FoundServer& server : hosts) onFound(server);
    }
    onDone(error);
  });
}

void FakeDiscovery::appear(const FoundServer& server) {
  boost::asio::post(io_, [this, server] {
    if (onAnnounced_) onAnnounced_(server);
  });
}

}  // namespace lumaportd::test
