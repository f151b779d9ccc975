#include "fake_discovery.h"

#include <boost/asio/post.hpp>
#include <future>

namespace lumaportd::test {

void FakeDiscovery::browse(FoundHandler onFound, DoneHandler onDone) {
  boost::asio::post(io_, [this, onFound, onDone] {
    if (error.empty()) {
      for (const FoundServer& server : hosts) onFound(server);
    }
    onDone(error);
  });
}

bool FakeDiscovery::appear(const FoundServer& server) {
  std::promise<bool> told;
  boost::asio::post(io_, [this, server, &told] {
    const bool watching = onAnnounced_ != nullptr;
    if (watching) onAnnounced_(server);
    told.set_value(watching);
  });
  return told.get_future().get();
}

}  // namespace lumaportd::test
