// AvahiDiscovery where no system bus can be reached: the daemon runs on,
// searches answer a clear error from the loop, and the log says why once.
#include "discovery/avahi_discovery.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace lumaportd {
namespace {

class AvahiDiscoveryWithoutBusTest : public testing::Test {
 protected:
  // A bus address where nothing listens, in place of this machine's bus.
  AvahiDiscoveryWithoutBusTest() {
    if (const char* old = std::getenv(kVariable)) saved_ = old;
    ::setenv(kVariable, "unix:path=/nonexistent/lumaport-test-bus", 1);
  }
  ~AvahiDiscoveryWithoutBusTest() override {
    if (saved_) {
      ::setenv(kVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
  }

  static constexpr const char* kVariable = "DBUS_SYSTEM_BUS_ADDRESS";
  std::optional<std::string> saved_;
  boost::asio::io_context io_;
  std::vector<std::string> warnings_;
  Logger logger_{[this](int level, const std::string& line) {
    if (level == 4) warnings_.push_back(line);
  }};
};

TEST_F(AvahiDiscoveryWithoutBusTest, SearchesAnswerTheErrorFromTheLoopAndTheLogSaysItOnce) {
  AvahiDiscovery discovery(io_, logger_, "test", {});
  discovery.announce(7243);
  std::vector<std::string> results;
  for (int search = 0; search < 2; ++search) {
    discovery.browse([&](const FoundServer& server) { results.push_back("found " + server.host); },
                     [&](const std::string& error) { results.push_back(error); });
  }
  EXPECT_TRUE(results.empty());  // never from within browse()
  io_.poll();
  EXPECT_EQ(results, std::vector<std::string>(2, kAvahiNotRunning));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].rfind("cannot reach avahi-daemon over the system bus (", 0), 0u)
      << warnings_[0];
  discovery.withdraw();
}

TEST_F(AvahiDiscoveryWithoutBusTest, AWatchWaitsQuietlyForTheBus) {
  AvahiDiscovery discovery(io_, logger_, "test", {});
  std::vector<std::string> found;
  const auto watch =
      discovery.watch([&](const FoundServer& server) { found.push_back(server.host); });
  io_.poll();
  discovery.unwatch(watch);
  io_.poll();
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].rfind("cannot reach avahi-daemon over the system bus (", 0), 0u)
      << warnings_[0];
}

}  // namespace
}  // namespace lumaportd
