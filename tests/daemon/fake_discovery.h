// Discovery made up by a test: it records what the daemon announces, and
// answers every search with the hosts or the error the test has set.
#pragma once

#include <boost/asio/io_context.hpp>
#include <string>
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

  // Set before the daemon runs; read after it has stopped.
  std::vector<std::string> hosts;
  std::string error;
  std::vector<unsigned short> announced;
  int withdrawn = 0;

 private:
  boost::asio::io_context& io_;
};

}  // namespace lumaportd::test
