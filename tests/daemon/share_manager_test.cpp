/*
 * Tests the share manager with real TCP listeners, a sysfs tree made for the tests and a worker
 * pool that hashes passwords. A test shares devices by their kernel names and then looks at the
 * current shares, the saved state and the password and key checks. Hash results are stored when a
 * test calls finishHashing(), so a check that needs a new password's hash must come after that
 * call. Refusals arrive as exceptions and are mostly compared by their full text, since the
 * wording tells which rule was applied.
 */
#include "sharing/share_manager.h"
#include "process.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon_process.h"
#include "devices/sysfs_device_source.h"
#include "port_holder.h"
#include "sharing/password_hash.h"
#include "peer/tcp_listener_factory.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

class ShareManagerTest : public testing::Test {
 protected:
  // Carries neither a password nor authorization, so sharing it as it is gives an open share;
  // tests that want a locked one set these on the result.
  brannic::Device local(const char* devname, unsigned short port) {
    return brannic::Device("", port, devname);
  }

  boost::asio::io_context io_;
  Logger logger_{nullptr};
  SysfsDeviceSource source_{test::basicSysfs()};
  ConnectionGate gate_{GateLimits(), logger_};
  TcpListenerFactory listeners_{io_, gate_};
  // Runs the hashing jobs queued so far and stores their results.
  void finishHashing() { workers_.finishAll(); }

  WorkerPool workers_{io_, 1, 8};
  // What the manager reported for each finished hash: the device and an error, which is empty when
  // the hash was stored. It is declared before `shares_`, whose callback writes to it.
  std::vector<std::pair<brannic::Device, std::string>> hashed_;
  ShareManager shares_{source_, listeners_, workers_,
                       [this](const brannic::Device& device, const std::string& error) {
                         hashed_.emplace_back(device, error);
                       }};
};

// Runs `call` and expects a ShareError with exactly this text. PortInUseError is caught here too,
// being a kind of ShareError; an exception of another type passes through and fails the test.
void expectRefusal(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const ShareError& error) {
    EXPECT_EQ(error.what(), text);
  }
}

TEST_F(ShareManagerTest, SharesWithTheProductNameAndHoldsThePort) {
  unsigned short port = testing_process::freeTcpPort();
  brannic::Device shared = shares_.share(local("1-1.2", port));
  // The request gave no name; the manager filled it in from the device's product string.
  EXPECT_EQ(shared.devicename(), "Wireless Receiver");
  ASSERT_EQ(shares_.shares().size(), 1u);
  // A second listener on the same port has to fail, which shows that the share really has the port
  // open and not merely noted.
  EXPECT_THROW(listeners_.listen("", port, nullptr), std::system_error);
}

TEST_F(ShareManagerTest, RefusesWhatCannotBeShared) {
  unsigned short port = testing_process::freeTcpPort();
  // Two ports that sockets outside the manager already hold; both must be refused with the
  // system's own reason.
  test::PortHolder loopback(true);
  test::PortHolder any(false);
  // Stays shared throughout: the 1-1.3 case on `port` collides with it, and the count at the end
  // shows that no refusal added or removed a share.
  shares_.share(local("1-1.2", port));
  struct Case {
    brannic::Device device;
    std::string error;
  } cases[] = {
      {local("1-1", port + 0), "cannot share 1-1: it is a hub"},
      {local("3-7", port), "cannot share 3-7: no such USB device"},
      {local("1-1.3", port),
       "cannot share 1-1.3 on TCP port " + std::to_string(port) +
           ": it is used by the share of 1-1.2"},
      {local("1-1.3", loopback.port()),
       "cannot share 1-1.3 on TCP port " + std::to_string(loopback.port()) +
           ": Address already in use"},
      {local("1-1.3", any.port()),
       "cannot share 1-1.3 on TCP port " + std::to_string(any.port()) +
           ": Address already in use"},
      {brannic::Device("server.lan", "", port, "usb1", "1"),
       "cannot share remote:server.lan:" + std::to_string(port) + "/usb1/1: not a local port"},
  };
  // The hub and the missing device are tried on the port that 1-1.2 already uses, yet their errors
  // speak of the device: the device is checked before the port.
  for (const Case& c : cases) expectRefusal([&] { shares_.share(c.device); }, c.error);
  EXPECT_EQ(shares_.shares().size(), 1u);
}

TEST_F(ShareManagerTest, KeepsOnlyAHashOfThePassword) {
  unsigned short port = testing_process::freeTcpPort();
  brannic::Device first = local("1-1.2", port);
  first.setPassword("first-secret");
  brannic::Device stored = shares_.share(first);
  // The returned device has lost its password but is marked as needing authorization, although the
  // test never set that mark.
  EXPECT_FALSE(stored.hasPassword());
  EXPECT_TRUE(stored.authorization());
  EXPECT_FALSE(shares_.shares()[0].hasPassword());
  // The share stands at once; its hash is stored when the worker is done.
  EXPECT_TRUE(shares_.hashing());
  EXPECT_TRUE(hashed_.empty());
  finishHashing();
  EXPECT_FALSE(shares_.hashing());
  ASSERT_EQ(hashed_.size(), 1u);
  EXPECT_EQ(hashed_[0].second, "");
  EXPECT_TRUE(shares_.checkPassword("1-1.2", "first-secret"));
  // Differs from the password only in the case of its last letter.
  EXPECT_FALSE(shares_.checkPassword("1-1.2", "first-secreT"));
  EXPECT_FALSE(shares_.checkPassword("1-1.2", ""));
  // The saved text does not contain the password, yet is enough by itself to verify it, as a later
  // restore needs.
  const std::string hash = shares_.saved()[0].passwordHash;
  EXPECT_EQ(hash.find("first-secret"), std::string::npos);
  EXPECT_TRUE(verifyPassword(hash, "first-secret"));
}

TEST_F(ShareManagerTest, ResharingWithAuthorizationButNoPasswordKeepsTheHash) {
  unsigned short port = testing_process::freeTcpPort();
  brannic::Device first = local("1-1.2", port);
  first.setPassword("first-secret");
  shares_.share(first);
  finishHashing();
  const std::string hash = shares_.saved()[0].passwordHash;

  // Authorization without a password means "keep the password there is". No hashing is queued for
  // this, so the old hash can be checked without finishHashing().
  brannic::Device renamed = local("1-1.2", port);
  renamed.setAuthorization(true);
  renamed.setDeviceNick("desk receiver");
  EXPECT_EQ(shares_.share(renamed).devicenick(), "desk receiver");
  EXPECT_EQ(shares_.saved()[0].passwordHash, hash);
  EXPECT_TRUE(shares_.checkPassword("1-1.2", "first-secret"));

  // With neither authorization nor a password the share becomes open: the hash is cleared at once
  // and any password is accepted.
  brannic::Device open = local("1-1.2", port);
  EXPECT_FALSE(shares_.share(open).authorization());
  EXPECT_EQ(shares_.saved()[0].passwordHash, "");
  EXPECT_TRUE(shares_.checkPassword("1-1.2", "anything"));
}

TEST_F(ShareManagerTest, OnlyTheLatestPasswordOfAStandingShareIsStored) {
  unsigned short port = testing_process::freeTcpPort();
  brannic::Device first = local("1-1.2", port);
  first.setPassword("first-secret");
  shares_.share(first);
  brannic::Device second = local("1-1.2", port);
  second.setPassword("second-secret");
  // Replaces the first password while its hash is still outstanding; that older result must not
  // overwrite the newer one, whichever is done first.
  shares_.share(second);
  brannic::Device gone = local("1-1.3", testing_process::freeTcpPort());
  gone.setPassword("gone-secret");
  shares_.share(gone);
  shares_.unshare("1-1.3");
  finishHashing();

  // Three passwords were given but one result is reported: the first was replaced, and the share
  // of 1-1.3 had ended before its hash could be stored.
  ASSERT_EQ(hashed_.size(), 1u);
  EXPECT_EQ(hashed_[0].first.kernel_devname(), "1-1.2");
  EXPECT_TRUE(shares_.checkPassword("1-1.2", "second-secret"));
  EXPECT_FALSE(shares_.checkPassword("1-1.2", "first-secret"));
  EXPECT_EQ(shares_.saved().size(), 1u);
}

// A client's key is remembered only under the password it proved, and is
// forgotten when that password changes or the share is ended; a change of
// description, the same password again, or an unplugged device shared
// again with it keeps the key.
TEST_F(ShareManagerTest, AllowedKeysGoWithThePassword) {
  const unsigned short port = testing_process::freeTcpPort();
  const PublicKey key{7};
  brannic::Device locked = local("1-1.2", port);
  locked.setPassword("first-secret");
  brannic::Device relocked = local("1-1.2", port);
  relocked.setPassword("second-secret");
  brannic::Device renamed = local("1-1.2", port);
  renamed.setAuthorization(true);
  renamed.setDeviceNick("desk receiver");

  shares_.share(locked);
  finishHashing();
  const std::string hash = shares_.passwordHash("1-1.2");
  // The caller names the hash that the client's password was checked against. If the share has
  // another one by now, the key is not remembered, so a password change in between cannot let an
  // old client in.
  EXPECT_FALSE(shares_.allowKey("1-1.2", key, "another hash"));
  EXPECT_TRUE(shares_.allowKey("1-1.2", key, hash));
  EXPECT_FALSE(shares_.allowKey("1-1.2", key, hash)) << "already allowed";
  EXPECT_FALSE(shares_.keyAllowed("1-1.2", PublicKey{8}));
  EXPECT_EQ(shares_.saved()[0].allowedKeys, std::vector<PublicKey>{key});

  // Each change is applied to a share locked with "first-secret" that remembers `key`; `kept`
  // tells whether the key must still be allowed afterwards.
  struct Change {
    const char* name;
    std::function<void()> apply;
    bool kept;
  } changes[] = {
      {"description", [&] { shares_.share(renamed); }, true},
      {"same password", [&] { shares_.share(locked); }, true},
      {"another password", [&] { shares_.share(relocked); }, false},
      {"no password", [&] { shares_.share(local("1-1.2", port)); }, false},
      {"unshared", [&] { shares_.unshare("1-1.2"); shares_.share(locked); }, false},
      {"unplugged", [&] { shares_.unplugged("1-1.2"); shares_.share(locked); }, true},
      {"unplugged, another password",
       [&] { shares_.unplugged("1-1.2"); shares_.share(relocked); }, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Brings the share back to the first password, whatever the round before left behind.
    shares_.share(locked);
    finishHashing();
    // After a round that kept the key, allowKey() returns false because it is already there, hence
    // the second check. The hash is read anew since some rounds replaced the one read above.
    ASSERT_TRUE(shares_.allowKey("1-1.2", key, shares_.passwordHash("1-1.2")) ||
                shares_.keyAllowed("1-1.2", key));
    change.apply();
    // Changes that set a password are complete only once its hash is stored, so the key is checked
    // after that.
    finishHashing();
    EXPECT_EQ(shares_.keyAllowed("1-1.2", key), change.kept);
  }
}

TEST_F(ShareManagerTest, TheOldestAllowedKeyMakesRoomForANewOne) {
  brannic::Device locked = local("1-1.2", testing_process::freeTcpPort());
  locked.setPassword("secret");
  shares_.share(locked);
  finishHashing();
  const std::string hash = shares_.passwordHash("1-1.2");
  // The `<=` adds one key more than fits: keys 0 up to the limit itself. The last one pushes out
  // key 0, the oldest, and key 1 stays.
  for (unsigned char i = 0; i <= ShareManager::kMaxAllowedKeys; ++i) {
    EXPECT_TRUE(shares_.allowKey("1-1.2", PublicKey{i}, hash));
  }
  EXPECT_FALSE(shares_.keyAllowed("1-1.2", PublicKey{0}));
  EXPECT_TRUE(shares_.keyAllowed("1-1.2", PublicKey{1}));
  EXPECT_EQ(shares_.saved()[0].allowedKeys.size(), ShareManager::kMaxAllowedKeys);
}

// Fresh keys made by whoever knows the password push out only each other:
// a key used lately stays, and the order of use is what is saved.
TEST_F(ShareManagerTest, TheLeastRecentlyUsedKeyMakesRoomForANewOne) {
  brannic::Device locked = local("1-1.2", testing_process::freeTcpPort());
  locked.setPassword("secret");
  shares_.share(locked);
  finishHashing();
  const std::string hash = shares_.passwordHash("1-1.2");
  for (unsigned char i = 0; i < ShareManager::kMaxAllowedKeys; ++i) {
    ASSERT_TRUE(shares_.allowKey("1-1.2", PublicKey{i}, hash));
  }
  // Moves the key to the end of the list, the place of the latest use. The result tells whether
  // the order changed, so it is false for a key already at the end and for one that is not
  // remembered.
  EXPECT_TRUE(shares_.usedKey("1-1.2", PublicKey{0}));
  EXPECT_FALSE(shares_.usedKey("1-1.2", PublicKey{0})) << "already the latest";
  EXPECT_FALSE(shares_.usedKey("1-1.2", PublicKey{200})) << "not remembered";
  EXPECT_EQ(shares_.saved()[0].allowedKeys.back(), PublicKey{0});
  // The list now runs 1, 2 and so on up to the limit less one, then 0. One new key fewer than the
  // limit pushes out all of those before 0 and leaves 0 as the oldest.
  for (unsigned char i = 100; i < 100 + ShareManager::kMaxAllowedKeys - 1; ++i) {
    EXPECT_TRUE(shares_.allowKey("1-1.2", PublicKey{i}, hash));
  }
  EXPECT_TRUE(shares_.keyAllowed("1-1.2", PublicKey{0}));
  EXPECT_FALSE(shares_.keyAllowed("1-1.2", PublicKey{1}));
  EXPECT_FALSE(shares_.keyAllowed("1-1.2", PublicKey{63}));
  // One more new key is enough to push out key 0, as its use now lies before that of all the
  // others.
  EXPECT_TRUE(shares_.allowKey("1-1.2", PublicKey{200}, hash));
  EXPECT_FALSE(shares_.keyAllowed("1-1.2", PublicKey{0})) << "used least lately by now";
}

TEST_F(ShareManagerTest, RestoringSharesWhatItCanAndKeepsTheRestWaiting) {
  const unsigned short port = testing_process::freeTcpPort();
  test::PortHolder taken(false);
  // Shared beforehand but absent from the saved list, so restoring must end it; the callback below
  // asks for nothing to be kept.
  shares_.share(local("2-1", testing_process::freeTcpPort()));
  brannic::Device drive = local("1-1.3", port);
  drive.setAuthorization(true);
  const std::string hash = hashPassword("drive-secret");
  // One share that can stand, with its hash and an allowed key, one whose port is taken, and one
  // whose device is not there.
  const std::vector<SavedShare> saved = {{drive, hash, {PublicKey{9}}},
                                         {local("1-1.2", taken.port()), ""},
                                         {local("5-1", testing_process::freeTcpPort()), ""}};
  ShareManager::Restored restored =
      shares_.restoreAll(saved, [](const std::string&) { return false; });

  ASSERT_EQ(restored.ended.size(), 1u);
  EXPECT_EQ(restored.ended[0].kernel_devname(), "2-1");
  ASSERT_EQ(restored.active.size(), 1u);
  EXPECT_EQ(restored.active[0].kernel_devname(), "1-1.3");
  // No finishHashing() is needed here: the hash was saved ready-made, so the password works at
  // once.
  EXPECT_TRUE(shares_.checkPassword("1-1.3", "drive-secret"));
  EXPECT_TRUE(shares_.keyAllowed("1-1.3", PublicKey{9}));
  using Waiting = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(restored.waiting,
            (Waiting{{"1-1.2", "cannot share 1-1.2 on TCP port " +
                                   std::to_string(taken.port()) + ": Address already in use"},
                     {"5-1", "cannot share 5-1: no such USB device"}}));
  // Shares that wait are saved along with the active one, in order of device name, so saving again
  // after a partly failed restore does not lose them.
  std::vector<std::string> kept;
  for (const SavedShare& share : shares_.saved()) kept.push_back(share.device.kernel_devname());
  EXPECT_EQ(kept, (std::vector<std::string>{"1-1.2", "1-1.3", "5-1"}));

  // The port is still taken, so trying again fails like the first time and 1-1.2 goes on waiting.
  // 2-1 was ended and is not waiting, so there is nothing to retry. A waiting share can be
  // unshared like an active one, which leaves 1-1.2 and 1-1.3 saved.
  EXPECT_THROW(shares_.retry("1-1.2"), ShareError);
  EXPECT_EQ(shares_.retry("2-1"), std::nullopt);
  EXPECT_EQ(shares_.unshare("5-1").kernel_devname(), "5-1");
  EXPECT_EQ(shares_.saved().size(), 2u);
}

TEST_F(ShareManagerTest, RestoringLeavesTheSharesItIsToldToKeep) {
  shares_.share(local("2-1", testing_process::freeTcpPort()));
  shares_.share(local("1-1.3", testing_process::freeTcpPort()));
  // Nothing is saved, so every share would end but for the callback, which holds on to 2-1. A
  // share kept this way is reported neither as ended nor as active.
  ShareManager::Restored restored =
      shares_.restoreAll({}, [](const std::string& devname) { return devname == "2-1"; });
  ASSERT_EQ(restored.ended.size(), 1u);
  EXPECT_EQ(restored.ended[0].kernel_devname(), "1-1.3");
  EXPECT_TRUE(restored.active.empty());
  ASSERT_EQ(shares_.shares().size(), 1u);
  EXPECT_EQ(shares_.shares()[0].kernel_devname(), "2-1");
}

TEST_F(ShareManagerTest, APortInUseIsToldApartFromOtherRefusals) {
  test::PortHolder taken(false);
  EXPECT_THROW(shares_.share(local("1-1.2", taken.port())), PortInUseError);
  shares_.share(local("1-1.3", testing_process::freeTcpPort()));
  // The handler for PortInUseError has to come first: it is a ShareError too, and the first
  // handler that matches is taken. The plain ShareError is the expected outcome, so its handler is
  // empty.
  try {
    shares_.share(local("1-1.2", shares_.shares()[0].port()));
    ADD_FAILURE() << "shared on the port of another share";
  } catch (const PortInUseError&) {
    ADD_FAILURE() << "the port of another share is not in use by another program";
  } catch (const ShareError&) {
  }
}

TEST_F(ShareManagerTest, ResharingOnAnotherPortMovesTheListener) {
  unsigned short first = testing_process::freeTcpPort();
  shares_.share(local("1-1.2", first));
  test::PortHolder taken(false);
  // A move to a taken port is refused as a whole: the share stays and still gives its first port.
  expectRefusal([&] { shares_.share(local("1-1.2", taken.port())); },
                "cannot share 1-1.2 on TCP port " + std::to_string(taken.port()) +
                    ": Address already in use");
  EXPECT_EQ(shares_.shares()[0].port(), first);

  unsigned short second = testing_process::freeTcpPort();
  shares_.share(local("1-1.2", second));
  EXPECT_EQ(shares_.shares()[0].port(), second);
  // Listening on the first port works again, so the move closed the old listener.
  EXPECT_NO_THROW(listeners_.listen("", first, nullptr));
}

TEST_F(ShareManagerTest, UnshareReleasesThePort) {
  unsigned short port = testing_process::freeTcpPort();
  shares_.share(local("1-1.3", port));
  EXPECT_EQ(shares_.unshare("1-1.3").port(), port);
  EXPECT_TRUE(shares_.shares().empty());
  EXPECT_NO_THROW(listeners_.listen("", port, nullptr));
  // Ending a share twice is an error, not a silent success.
  expectRefusal([&] { shares_.unshare("1-1.3"); }, "cannot unshare 1-1.3: it is not shared");
}

TEST_F(ShareManagerTest, UnshareAllGivesEveryShareInOrder) {
  shares_.share(local("2-1", testing_process::freeTcpPort()));
  shares_.share(local("1-1.3", testing_process::freeTcpPort()));
  // Shared as 2-1 and then 1-1.3 but returned the other way round: the order is that of the device
  // names, not of sharing.
  std::vector<brannic::Device> gone = shares_.unshareAll();
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].kernel_devname(), "1-1.3");
  EXPECT_EQ(gone[1].kernel_devname(), "2-1");
  EXPECT_TRUE(shares_.shares().empty());
}

}  // namespace
}  // namespace lumaportd
