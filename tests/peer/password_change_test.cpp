// A share's password changes while clients use the old one, against real
// daemons: the old password stops working at once, whether the administrator
// typed the new one while a check was being hashed or a rule's password file
// was rewritten and the daemon reloaded, and the new password works.
#include <sodium.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulation.h"
#include "peer/peer_messages.h"
#include "raw_peer.h"
#include "two_daemons.h"

namespace peer_test {
namespace {

using testing_process::readFile;
using testing_process::writeFile;

// An "attach" with `password` and no key.
std::string attach(const std::string& password) {
  lumaportd::AttachRequest request;
  request.password = password;
  return lumaportd::encodeMessage(lumaportd::attachMessage(request));
}

// What the share on `port` answers a stranger who attaches with `password`.
nlohmann::json answerTo(unsigned short port, const std::string& password) {
  RawPeer peer(port);
  if (!peer.handshake()) return {{"type", "hung up at the handshake"}};
  peer.sendMessage(attach(password));
  const std::optional<std::string> reply = peer.receiveMessage();
  return reply ? nlohmann::json::parse(*reply) : nlohmann::json{{"type", "hung up"}};
}

// A hash of `password` that takes some seconds to check, far longer than the
// daemon's own, but less than a peer may wait: a check of it is still
// hashing while a new password is set. Under the emulator every hash is
// some twenty times as slow already.
std::string slowHash(const std::string& password) {
  const unsigned long long slower = testing_emulation::kEmulated ? 4 : 64;
  char hash[crypto_pwhash_STRBYTES];
  const int made = crypto_pwhash_str(hash, password.data(), password.size(),
                                     crypto_pwhash_OPSLIMIT_INTERACTIVE * slower,
                                     crypto_pwhash_MEMLIMIT_INTERACTIVE);
  EXPECT_EQ(made, 0);
  return hash;
}

class PasswordChangeTest : public TwoDaemonsTest {
 protected:
  void SetUp() override {}
};

TEST_F(PasswordChangeTest, APasswordSetWhileTheOldOneIsCheckedRefusesTheOldOne) {
  server.start();
  const std::string shared = share("n", "n", "old one");
  server.stop();
  nlohmann::json state = nlohmann::json::parse(readFile(server.stateFile()));
  ASSERT_EQ(state["shares"].size(), 1u) << state;
  state["shares"][0]["password_hash"] = slowHash("old one");
  writeFile(server.stateFile(), state.dump());
  server.start();

  RawPeer checked(sharePort);
  ASSERT_TRUE(checked.handshake());
  checked.sendMessage(attach("old one"));
  const ConsoleRun changed = server.console(
      {"share", std::to_string(sharePort), kBusid, "office", "n", "n", "new one"});
  EXPECT_EQ(changed.out, "shared " + shared + "\n") << changed.err;
  const std::optional<std::string> reply = checked.receiveMessage();
  ASSERT_TRUE(reply) << server.log();
  const nlohmann::json refused = nlohmann::json::parse(*reply);
  EXPECT_EQ(refused["code"], "password") << refused << server.log();
  EXPECT_EQ(refused["text"], "wrong password for " + kBusid) << refused;
  EXPECT_NE(server.log().find("whose password was changed while it was checked"),
            std::string::npos)
      << server.log();
  EXPECT_FALSE(exported());

  EXPECT_EQ(answerTo(sharePort, "new one")["type"], "attached") << server.log();
}

TEST_F(PasswordChangeTest, ARewrittenPasswordFileTakesEffectOnReload) {
  const std::string file = server.rulesDir() + "/office.password";
  writeFile(file, "first secret\n");
  ::chmod(file.c_str(), 0600);
  writeFile(server.rulesDir() + "/share.rules",
            "share socket=" + kBusid + " port=" + std::to_string(sharePort) +
                " nick=office password-file=" + file + "\n");
  TwoDaemonsTest::SetUp();
  const std::string shared = "local:1-1.2@" + std::to_string(sharePort) + ",auth,nick=office";
  const std::string device = addExplored();
  ASSERT_EQ(device, remoteOf(shared, sharePort));
  client.console({"connect", device, "first secret"});
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events() << server.log();

  writeFile(file, "second secret\n");
  server.reload();
  ASSERT_TRUE(server.waitForEvent("released " + shared)) << server.events() << server.log();
  EXPECT_NE(server.log().find("the password file " + file + " of rule"), std::string::npos)
      << server.log();
  EXPECT_EQ(server.log().find("secret"), std::string::npos) << server.log();

  // The client comes back by the key it was remembered by: forgotten too.
  ASSERT_TRUE(server.waitForEvent("released " + shared)) << server.events();
  EXPECT_TRUE(testing_process::waitUntil(
      [&] { return answerTo(sharePort, "first secret")["code"] == "password"; }))
      << server.log();
  EXPECT_EQ(server.events().find("acquired " + shared, server.events().find("released ")),
            std::string::npos)
      << server.events();
  EXPECT_EQ(answerTo(sharePort, "second secret")["type"], "attached") << server.log();
}

}  // namespace
}  // namespace peer_test
