/*
 * Checks how connections are admitted, counted and dropped, by address, by network and in all.
 * Each admission yields a ticket that is false when refused and otherwise holds a slot until it is
 * destroyed; requested() moves it from the unfinished count to the established ones. The random
 * draw behind early dropping is passed in as a function, so a test can fix it: a draw below the
 * current chance refuses the connection. Tickets must be kept in a variable or vector for as long
 * as they should count, because a temporary gives its slot back at the end of its statement.
 */
#include "peer/connection_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaportd {
namespace {

namespace ip = boost::asio::ip;

class ConnectionGateTest : public testing::Test {
 protected:
  // Room for plenty in all, two unfinished and four in all per source.
  static GateLimits limits() {
    // The early drop starts at 100 unfinished handshakes, far above what these tests hold, so a
    // refusal here comes from a per-source cap.
    GateLimits limits;
    limits.unfinishedPerSource = 2;
    limits.connectionsPerSource = 4;
    limits.dropStart = 100;
    limits.unfinishedFull = 200;
    limits.connections = 100;
    return limits;
  }

  // The text names the listener the connection came in on. An unnamed result, as in
  // EXPECT_TRUE(admit(...)), occupies its slot only for that statement and leaves the counts as
  // they were.
  ConnectionGate::Ticket admit(const char* address) {
    return gate_.admit(ip::make_address(address), "TCP port 7000");
  }

  Logger logger_{nullptr};
  // The gate reads this at each draw through the captured `this`. At 0.0 any chance above zero
  // would refuse, so an admission shows that the chance was exactly zero.
  double drawn_ = 0.0;
  ConnectionGate gate_{limits(), logger_, [this] { return drawn_; }};
};

TEST_F(ConnectionGateTest, CapsTheUnfinishedHandshakesOfASource) {
  ConnectionGate::Ticket first = admit("192.0.2.7");
  ConnectionGate::Ticket second = admit("192.0.2.7");
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(admit("192.0.2.7"));
  EXPECT_TRUE(admit("192.0.2.8"));
  // The request ends the first handshake: the source goes from two unfinished to one, and its next
  // connection fits again although it now has two open.
  first.requested();
  EXPECT_TRUE(admit("192.0.2.7"));
}

TEST_F(ConnectionGateTest, CountsAnIPv6Slash64AsOneSource) {
  std::vector<ConnectionGate::Ticket> held;
  held.push_back(admit("2001:db8:1:2::1"));
  held.push_back(admit("2001:db8:1:2:aaaa::2"));
  EXPECT_FALSE(admit("2001:db8:1:2::3"));
  // The IPv4-mapped form counts as plain 192.0.2.7. All three temporaries live until the whole
  // expression ends, so the third meets two unfinished ones of the same source and is refused.
  EXPECT_FALSE(admit("::ffff:192.0.2.7") && admit("192.0.2.7") && admit("192.0.2.7"));
  EXPECT_TRUE(admit("2001:db8:1:3::1"));
}

TEST_F(ConnectionGateTest, CapsTheConnectionsOfASourceAndInAll) {
  std::vector<ConnectionGate::Ticket> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(admit("192.0.2.7"));
    // Finishing each handshake at once keeps the source below its cap of two unfinished, so the
    // fifth connection meets the cap of four in all.
    held.back().requested();
  }
  EXPECT_FALSE(admit("192.0.2.7"));
  EXPECT_EQ(gate_.connections(), 4u);

  GateLimits few = limits();
  few.connections = 3;
  ConnectionGate small(few, logger_, [] { return 0.0; });
  std::vector<ConnectionGate::Ticket> crowd;
  // Three different sources rule out a per-source cap, and all have made their request, so none
  // can be dropped to make room. The fourth is therefore refused by the total alone.
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
    crowd.push_back(small.admit(ip::make_address(address), "TCP port 7000"));
    crowd.back().requested();
  }
  EXPECT_FALSE(small.admit(ip::make_address("192.0.2.4"), "TCP port 7000"));
}

TEST_F(ConnectionGateTest, TicketsGiveTheirSlotsBackOnce) {
  {
    ConnectionGate::Ticket unfinished = admit("192.0.2.7");
    ConnectionGate::Ticket established = admit("192.0.2.7");
    established.requested();
    // The second call must change nothing. If it counted again, the unfinished count would fall to
    // 0 while `unfinished` still holds its slot.
    established.requested();
    EXPECT_EQ(gate_.unfinished(), 1u);
    ConnectionGate::Ticket moved(std::move(unfinished));
    ConnectionGate::Ticket assigned = admit("192.0.2.8");
    // Before this there are three connections, two of them unfinished. The assignment first
    // releases what `assigned` held, which leaves two and one. The moved-from tickets own nothing,
    // so their destruction at the end of the scope does not lower the counts again.
    assigned = std::move(established);  // gives 192.0.2.8's slot back
    EXPECT_EQ(gate_.unfinished(), 1u);
    EXPECT_EQ(gate_.connections(), 2u);
  }
  EXPECT_EQ(gate_.unfinished(), 0u);
  EXPECT_EQ(gate_.connections(), 0u);
  EXPECT_TRUE(admit("192.0.2.7") && admit("192.0.2.7"));
}

// One point on the drop curve: how many handshakes are pending, what the random source returns,
// and whether the next connection gets in.
struct DropCase {
  std::size_t unfinished;  // already, each from its own source
  double drawn;
  bool admitted;
};

class EarlyDropTest : public testing::TestWithParam<DropCase> {};

// Dropping starts past 4 unfinished handshakes and is certain at 8.
TEST_P(EarlyDropTest, RefusesNewHandshakesMoreOftenAsTheyFillUp) {
  GateLimits limits;
  limits.dropStart = 4;
  limits.unfinishedFull = 8;
  Logger logger(nullptr);
  double drawn = 1.0;  // nothing dropped while filling
  // The draw is captured by reference, so the filling below and the connection under test can use
  // different values with the same gate.
  ConnectionGate gate(limits, logger, [&drawn] { return drawn; });
  std::vector<ConnectionGate::Ticket> held;
  for (std::size_t i = 0; i < GetParam().unfinished; ++i) {
    const ip::address_v4 address(static_cast<ip::address_v4::uint_type>(0xc0000201 + i));
    held.push_back(gate.admit(address, "the explore port"));
  }
  ASSERT_EQ(gate.unfinished(), GetParam().unfinished);
  drawn = GetParam().drawn;
  EXPECT_EQ(static_cast<bool>(gate.admit(ip::make_address("198.51.100.1"), "the explore port")),
            GetParam().admitted);
}

INSTANTIATE_TEST_SUITE_P(Counts, EarlyDropTest,
                         testing::Values(DropCase{3, 0.0, true}, DropCase{4, 0.0, true},
                                         DropCase{6, 0.49, false}, DropCase{6, 0.5, true},
                                         DropCase{7, 0.74, false}, DropCase{7, 0.75, true},
                                         DropCase{8, 0.99, false}));

TEST(EarlyDrop, EstablishedConnectionsAreNotDropped) {
  GateLimits limits;
  limits.dropStart = 1;
  limits.unfinishedFull = 2;
  Logger logger(nullptr);
  ConnectionGate gate(limits, logger, [] { return 0.5; });
  std::vector<ConnectionGate::Ticket> held;
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
    held.push_back(gate.admit(ip::make_address(address), "TCP port 7000"));
    ASSERT_TRUE(held.back()) << address;
    // Without this the third connection would meet two unfinished handshakes, where dropping is
    // certain. With it each admission finds none pending, since established connections do not
    // count toward the drop.
    held.back().requested();
  }
}

// The number of file descriptors available and the three limits that must follow from it.
struct SizingCase {
  std::size_t descriptors, connections, dropStart, unfinishedFull;
};

class GateSizingTest : public testing::TestWithParam<SizingCase> {};

TEST_P(GateSizingTest, LeavesAReserveOfDescriptors) {
  const GateLimits limits = GateLimits::forDescriptors(GetParam().descriptors);
  EXPECT_EQ(limits.connections, GetParam().connections);
  EXPECT_EQ(limits.dropStart, GetParam().dropStart);
  EXPECT_EQ(limits.unfinishedFull, GetParam().unfinishedFull);
}

// The reserve is 32 of 64 descriptors, and 256 of both 1024 and 4096. The drop limits stay at 32
// and 128 for the larger sizes; with only 32 connections to give they shrink to 16 and 32.
INSTANTIATE_TEST_SUITE_P(Limits, GateSizingTest,
                         testing::Values(SizingCase{64, 32, 16, 32},
                                         SizingCase{1024, 768, 32, 128},
                                         SizingCase{4096, 3840, 32, 128}));

// The addresses already admitted, the one tried next and the answer expected. The name becomes
// part of the test's name, so it has to be unique and limited to letters, digits and underscores.
struct GroupCase {
  const char* name;
  std::vector<const char*> held;  // unfinished, admitted one after the other
  const char* next;
  bool admitted;
};

class GroupLimitTest : public testing::TestWithParam<GroupCase> {};

// Two unfinished per source, three connections per wider group: an IPv4
// /24, an IPv6 /48 of /64s, a link-local /64 of addresses.
TEST_P(GroupLimitTest, CountsSourcesAndTheirWiderGroups) {
  GateLimits limits;
  limits.unfinishedPerSource = 2;
  limits.connectionsPerGroup = 3;
  Logger logger(nullptr);
  // A draw of 1.0 is never below a chance, so the early drop is out of play and a refusal comes
  // from the source or the group cap.
  ConnectionGate gate(limits, logger, [] { return 1.0; });
  std::vector<ConnectionGate::Ticket> held;
  for (const char* address : GetParam().held) {
    held.push_back(gate.admit(ip::make_address(address), "TCP port 7000"));
    ASSERT_TRUE(held.back()) << address;
  }
  EXPECT_EQ(static_cast<bool>(gate.admit(ip::make_address(GetParam().next), "TCP port 7000")),
            GetParam().admitted);
}

// A source is one IPv4 address, an ordinary IPv6 /64, or a single link-local address. That is why
// fe80::2 gets in beside two connections of fe80::1: it is a new source, and only the third in its
// group. After fe80::2 is counted the /64 is full, and fe80::3 is refused though it holds nothing
// itself.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupLimitTest,
    testing::Values(
        GroupCase{"v4_source_full", {"192.0.2.1", "192.0.2.1"}, "192.0.2.1", false},
        GroupCase{"v4_slash24_full", {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, "192.0.2.4", false},
        GroupCase{"v4_other_slash24", {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, "192.0.3.1", true},
        GroupCase{"v6_slash48_full",
                  {"2001:db8:1:1::1", "2001:db8:1:2::1", "2001:db8:1:3::1"},
                  "2001:db8:1:4::1",
                  false},
        GroupCase{"v6_other_slash48",
                  {"2001:db8:1:1::1", "2001:db8:1:2::1", "2001:db8:1:3::1"},
                  "2001:db8:2:1::1",
                  true},
        GroupCase{"link_local_address_full", {"fe80::1", "fe80::1"}, "fe80::1", false},
        GroupCase{"link_local_neighbour", {"fe80::1", "fe80::1"}, "fe80::2", true},
        GroupCase{"link_local_slash64_full", {"fe80::1", "fe80::1", "fe80::2"}, "fe80::3", false},
        GroupCase{"other_link_local_slash64",
                  {"fe80::1", "fe80::1", "fe80::2"},
                  "fe80:0:0:1::3",
                  true}),
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

struct GroupDropCase {
  std::size_t groups;    // each with `each` unfinished handshakes
  std::size_t each;
  bool fromInside;       // the new one comes from the first group, or from outside
  double drawn;
  bool admitted;
};

class GroupDropTest : public testing::TestWithParam<GroupDropCase> {};

// Dropping starts past 4 unfinished handshakes and is certain at 8, and a
// group counts at most 2 toward those of a connection from outside it.
TEST_P(GroupDropTest, AGroupsCrowdSlowsItsOwnMembersOnly) {
  GateLimits limits;
  limits.dropStart = 4;
  limits.unfinishedFull = 8;
  limits.groupShare = 2;
  Logger logger(nullptr);
  double drawn = 1.0;
  ConnectionGate gate(limits, logger, [&drawn] { return drawn; });
  std::vector<ConnectionGate::Ticket> held;
  for (std::size_t group = 0; group < GetParam().groups; ++group) {
    for (std::size_t i = 0; i < GetParam().each; ++i) {
      const auto address = static_cast<ip::address_v4::uint_type>(0xc0000001 + (group << 8) + i);
      held.push_back(gate.admit(ip::address_v4(address), "the explore port"));
    }
  }
  drawn = GetParam().drawn;
  const char* next = GetParam().fromInside ? "192.0.0.99" : "198.51.100.1";
  EXPECT_EQ(static_cast<bool>(gate.admit(ip::make_address(next), "the explore port")),
            GetParam().admitted);
}

// For one group of 6, a member counts all 6 and has a chance of 0.5. An outsider beside one group
// of 8 counts only 2 of them, below the start of 4, and gets in even at 0.0. Three groups of 2
// count 6 for it, again 0.5, and four groups of 3 count 4 * 2 = 8, where refusal is certain.
INSTANTIATE_TEST_SUITE_P(Counts, GroupDropTest,
                         testing::Values(GroupDropCase{1, 6, true, 0.49, false},
                                         GroupDropCase{1, 6, true, 0.5, true},
                                         GroupDropCase{1, 8, true, 0.99, false},
                                         GroupDropCase{1, 8, false, 0.0, true},
                                         GroupDropCase{3, 2, false, 0.49, false},
                                         GroupDropCase{3, 2, false, 0.5, true},
                                         GroupDropCase{4, 3, false, 0.99, false},
                                         GroupDropCase{4, 3, true, 0.99, false}));

TEST_F(ConnectionGateTest, LimitsGrowWithTheListenersOpen) {
  // Each open listener adds one to the unfinished handshakes a source may have: 2 + 2 = 4 here.
  // After one closes the cap is 3, so giving back one of the four held tickets still leaves no
  // room.
  gate_.listenerOpened();
  gate_.listenerOpened();
  std::vector<ConnectionGate::Ticket> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(admit("192.0.2.7"));
    ASSERT_TRUE(held.back()) << i;
  }
  EXPECT_FALSE(admit("192.0.2.7"));
  gate_.listenerClosed();
  held.pop_back();
  EXPECT_FALSE(admit("192.0.2.7"));
}

// At the cap, the oldest connection without a request is dropped for the
// new one; one that has made its request, or that cannot be dropped, is not.
TEST(MakingRoom, DropsTheOldestConnectionThatMadeNoRequest) {
  GateLimits limits;
  limits.connections = 3;
  Logger logger(nullptr);
  ConnectionGate gate(limits, logger, [] { return 1.0; });
  std::vector<std::string> dropped;
  std::vector<ConnectionGate::Ticket> held;
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
    held.push_back(gate.admit(ip::make_address(address), "TCP port 7000"));
    // The callback only records the address; the ticket stays in `held`, so the test can later
    // check that a dropped ticket has no slot left. The fourth admission already exceeds the cap
    // of three and drops 192.0.2.1.
    held.back().dropWith([&dropped, address] { dropped.push_back(address); });
  }
  held[1].requested();
  held.push_back(gate.admit(ip::make_address("192.0.2.5"), "TCP port 7000"));
  held.push_back(gate.admit(ip::make_address("192.0.2.6"), "TCP port 7000"));
  EXPECT_TRUE(held[3] && held[4] && held[5]);
  EXPECT_EQ(dropped, (std::vector<std::string>{"192.0.2.1", "192.0.2.3", "192.0.2.4"}));
  EXPECT_EQ(gate.connections(), 3u);
  EXPECT_EQ(gate.unfinished(), 2u);
  // With these two, all three remaining connections have made their request, so nothing may be
  // dropped and the newcomer is refused.
  held[4].requested();
  held[5].requested();
  EXPECT_FALSE(gate.admit(ip::make_address("192.0.2.7"), "TCP port 7000"));
  held.clear();  // the dropped tickets give nothing back twice
  EXPECT_EQ(gate.connections(), 0u);
  EXPECT_EQ(gate.unfinished(), 0u);

  // No dropWith() is called on this ticket. It is unfinished, but the gate has no means of ending
  // it, so it counts as firmly as the two established ones.
  ConnectionGate::Ticket undroppable = gate.admit(ip::make_address("192.0.2.1"), "TCP port 7000");
  ConnectionGate::Ticket second = gate.admit(ip::make_address("192.0.2.2"), "TCP port 7000");
  ConnectionGate::Ticket third = gate.admit(ip::make_address("192.0.2.3"), "TCP port 7000");
  second.requested();
  third.requested();
  EXPECT_FALSE(gate.admit(ip::make_address("192.0.2.4"), "TCP port 7000"));
}

// An address that proved a remembered key counts on its own: neither its
// /64's crowd nor the early drop keeps it out, though its own limit holds.
TEST(ProvenAddress, IsSparedTheCrowdingOfOthers) {
  GateLimits limits;
  limits.unfinishedPerSource = 2;
  limits.dropStart = 1;
  limits.unfinishedFull = 2;
  Logger logger(nullptr);
  ConnectionGate gate(limits, logger, [] { return 0.0; });
  {
    ConnectionGate::Ticket first = gate.admit(ip::make_address("2001:db8:1:2::7"), "TCP port 7000");
    // The ticket is gone when this scope ends; only the memory that its address proved a key
    // remains. The counts start from zero for the crowd below.
    first.proven();
  }
  std::vector<ConnectionGate::Ticket> crowd;
  for (const char* address : {"2001:db8:1:2::1", "2001:db8:1:2::2"}) {
    crowd.push_back(gate.admit(ip::make_address(address), "TCP port 7000"));
    // The second one meets a single pending handshake, exactly dropStart, where the chance is
    // still zero. Hence it passes even with a draw of 0.0.
    ASSERT_TRUE(crowd.back()) << address;
  }
  EXPECT_FALSE(gate.admit(ip::make_address("2001:db8:1:2::3"), "TCP port 7000"));
  EXPECT_FALSE(gate.admit(ip::make_address("192.0.2.9"), "TCP port 7000"));  // dropped early
  // The /64 is full and two pending handshakes make the early drop certain, yet the proven address
  // is admitted twice, up to its own cap of two. The third try is refused by that cap, leaving 2 +
  // 2 = 4 unfinished.
  ConnectionGate::Ticket spared = gate.admit(ip::make_address("2001:db8:1:2::7"), "TCP port 7000");
  ConnectionGate::Ticket again = gate.admit(ip::make_address("2001:db8:1:2::7"), "TCP port 7000");
  EXPECT_TRUE(spared && again);
  EXPECT_FALSE(gate.admit(ip::make_address("2001:db8:1:2::7"), "TCP port 7000"));
  EXPECT_EQ(gate.unfinished(), 4u);
}

// A client with 16 ports reconnects to all at once, each connection in its
// handshake at the same time, while its own address (without a key) holds
// every unfinished connection the source may: all 16 get in, and the crowd
// does not grow past its cap. Proven before, the client is spared a crowd of
// another address of its /24 too; after the server's daemon restarted such a
// crowd slows it down as any of its network's crowds does.
struct ManyPorts {
  const char* name;
  bool proven;
  bool neighbourCrowd;  // 192.0.2.8 at its cap as well
};

class ManyPortsTest : public testing::TestWithParam<ManyPorts> {};

TEST_P(ManyPortsTest, AClientsOwnCrowdKeepsNoneOfItsPortsOut) {
  constexpr std::size_t kListeners = 18;  // 16 shares, explore, USB/IP
  Logger logger(nullptr);
  ConnectionGate gate(GateLimits{}, logger, [] { return 0.0; });
  for (std::size_t i = 0; i < kListeners; ++i) gate.listenerOpened();
  // The base cap of a source plus one for each open listener. Reading it from the default
  // GateLimits keeps the test valid when the default changes.
  const std::size_t cap = GateLimits{}.unfinishedPerSource + kListeners;
  const auto client = ip::make_address("192.0.2.7");
  // The ticket is a temporary, so its slot is free again after this statement while the proof is
  // remembered.
  if (GetParam().proven) gate.admit(client, "TCP port 7300").proven();

  std::vector<ConnectionGate::Ticket> held;
  std::size_t dropped = 0;
  // Goes five past the source's cap. Each extra connection is admitted by dropping that source's
  // oldest unfinished one, so every crowd causes five drops and ends at exactly `cap`. An ASSERT
  // leaves only this lambda, not the test.
  auto crowd = [&](const char* address) {
    for (std::size_t i = 0; i < cap + 5; ++i) {
      held.push_back(gate.admit(ip::make_address(address), "TCP port 7300"));
      ASSERT_TRUE(held.back()) << address << " " << i;
      held.back().dropWith([&dropped] { ++dropped; });
    }
  };
  if (GetParam().neighbourCrowd) crowd("192.0.2.8");
  crowd("192.0.2.7");
  const std::size_t crowds = GetParam().neighbourCrowd ? 2 : 1;
  EXPECT_EQ(dropped, 5 * crowds);
  EXPECT_EQ(gate.unfinished(), crowds * cap);

  // The client's source is at its cap, so each of the 16 admissions takes the place of one
  // connection of its own crowd. The unfinished count stays level, and the drops grow by 16.
  std::vector<ConnectionGate::Ticket> ports;
  for (int port = 0; port < 16; ++port) {
    ports.push_back(gate.admit(client, "TCP port " + std::to_string(7300 + port)));
    ASSERT_TRUE(ports.back()) << port;
    // Makes the port's connection droppable without counting it, so `dropped` keeps reporting
    // losses of the crowd alone.
    ports.back().dropWith([] {});
  }
  for (ConnectionGate::Ticket& ticket : ports) ticket.requested();
  EXPECT_EQ(dropped, 5 * crowds + 16);
  // The 16 requests turn that many unfinished handshakes into established connections. They still
  // occupy connections, so the total does not change.
  EXPECT_EQ(gate.unfinished(), crowds * cap - 16);
  EXPECT_EQ(gate.connections(), crowds * cap);
}

INSTANTIATE_TEST_SUITE_P(Cases, ManyPortsTest,
                         testing::Values(ManyPorts{"ProvenBeside2Crowds", true, true},
                                         ManyPorts{"ProvenBesideItsOwnCrowd", true, false},
                                         ManyPorts{"AfterARestart", false, false}),
                         [](const testing::TestParamInfo<ManyPorts>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace lumaportd
