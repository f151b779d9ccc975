// Which host a search reports for each server, and when it has seen enough.
#include "discovery/search_progress.h"

#include <gtest/gtest.h>

namespace lumaportd {
namespace {

using Hosts = std::vector<std::string>;

// The hosts of what `progress` reports now.
Hosts take(SearchProgress& progress, bool ending = false) {
  Hosts hosts;
  for (const SearchProgress::Found& found : progress.take(ending)) hosts.push_back(found.host);
  return hosts;
}

TEST(SearchProgressTest, AnIpv4AddressIsReportedAtOnceAndOnlyOnce) {
  SearchProgress progress;
  ASSERT_TRUE(progress.seen("a.local"));
  ASSERT_TRUE(progress.seen("a.local"));  // the same service over IPv6
  progress.resolved("a.local", "169.254.0.1");
  EXPECT_EQ(take(progress), Hosts{"169.254.0.1"});
  progress.resolved("a.local", "fe80::1%eth0");
  EXPECT_FALSE(progress.seen("a.local"));  // seen again on another interface
  progress.allForNow();
  EXPECT_EQ(take(progress, true), Hosts{});
  EXPECT_TRUE(progress.complete());
}

TEST(SearchProgressTest, AnIpv6AddressWaitsForTheServersIpv4One) {
  SearchProgress progress;
  progress.seen("a.local");
  progress.seen("a.local");
  progress.resolved("a.local", "fe80::1%eth0");
  progress.allForNow();
  EXPECT_EQ(take(progress), Hosts{});  // the IPv4 resolving is still under way
  EXPECT_FALSE(progress.complete());
  progress.resolved("a.local", "169.254.0.1");
  EXPECT_EQ(take(progress), Hosts{"169.254.0.1"});
  EXPECT_TRUE(progress.complete());
}

TEST(SearchProgressTest, AServerOnlyOnIpv6IsReportedOnceNothingElseCanCome) {
  SearchProgress progress;
  progress.seen("a.local");
  progress.seen("a.local");
  progress.resolved("a.local", "fe80::1%eth0");
  progress.resolved("a.local", "");     // the IPv4 resolving failed
  EXPECT_EQ(take(progress), Hosts{});  // more services may still show up
  progress.allForNow();
  EXPECT_EQ(take(progress), Hosts{"fe80::1%eth0"});
  EXPECT_EQ(take(progress, true), Hosts{});
  EXPECT_TRUE(progress.complete());
}

TEST(SearchProgressTest, TheEndOfASearchReportsWhatWasHeldBack) {
  SearchProgress progress;
  progress.seen("a.local");
  progress.seen("a.local");
  progress.seen("b.local");
  progress.resolved("a.local", "fe80::1%eth0");
  EXPECT_EQ(take(progress), Hosts{});
  EXPECT_EQ(take(progress, true), Hosts{"fe80::1%eth0"});
}

TEST(SearchProgressTest, CompleteOnlyOnceTheNetworkHasAnsweredAndNothingIsResolving) {
  SearchProgress progress;
  EXPECT_FALSE(progress.complete());
  progress.seen("a.local");
  progress.allForNow();
  EXPECT_FALSE(progress.complete());
  progress.resolved("a.local", "");  // a service whose host has no address
  EXPECT_TRUE(progress.complete());
  EXPECT_EQ(take(progress, true), Hosts{});
}

TEST(DialableHostTest, OnlyLinkLocalIpv6AddressesGetTheirInterface) {
  struct Case {
    const char* address;
    const char* interface;
    const char* host;
  };
  for (const Case& c :
       {Case{"169.254.0.1", "eth0", "169.254.0.1"}, Case{"fe80::1", "eth0", "fe80::1%eth0"},
        Case{"fe80::1", "", "fe80::1"}, Case{"2001:db8::1", "eth0", "2001:db8::1"},
        Case{"fd00::1", "eth0", "fd00::1"}}) {
    EXPECT_EQ(dialableHost(c.address, c.interface), c.host) << c.address;
  }
}

}  // namespace
}  // namespace lumaportd
