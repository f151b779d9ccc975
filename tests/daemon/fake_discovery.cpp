#include "fake_discovery.h"

#include <boost/asio/post.hpp>

namespace lumaportd::test {

void FakeDiscovery::browse(FoundHandler onFound, DoneHandler onDone) {
  boost::asio::post(io_, [this, onFound, onDone] {
    if (error.empty()) {
      for (const std::string& host : hosts) onFound(host);
    }
    onDone(error);
  });
}

}  // namespace lumaportd::test
