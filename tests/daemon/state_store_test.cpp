/*
 * Saves daemon states to a JSON file and loads them back, checking both the values and what lies
 * on disk. A missing file gives the defaults, a file with bad contents is renamed and gives the
 * defaults too, and a path that cannot be read or replaced raises StateError. The fixture gives
 * each test its own directory, and its logger collects lines in memory so that a test can check
 * what was reported.
 */
#include "state/state_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "sharing/password_hash.h"
#include "state/atomic_file.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;

class StateStoreTest : public testing::Test {
 protected:
  // A file that gives no contents reads as "", the same as an empty one.
  std::string readState() { return readWholeFile(path_).value_or(""); }
  void writeState(const std::string& text) { std::ofstream(path_) << text; }

  // The order matters: path_ is made from dir_, the logger writes to lines_, and store_ is built
  // from path_ and logger_.
  test::TempDir dir_;
  std::string path_ = dir_.file("state.json");
  std::vector<std::string> lines_;
  Logger logger_{[this](int, const std::string& line) { lines_.push_back(line); }};
  StateStore store_{path_, logger_};
};

brannic::Device remote(const std::string& host, unsigned short port) {
  return brannic::Device(host, "", port, "usb1", "port1.2");
}

TEST_F(StateStoreTest, NoFileGivesTheDefaults) {
  DaemonState state = store_.load();
  EXPECT_EQ(state.loglevel, Logger::kDefaultLevel);
  EXPECT_FALSE(state.compressionRatio);
  EXPECT_TRUE(state.remotes.empty());
}

TEST_F(StateStoreTest, RoundTripKeepsSettingsAndRemotesButNoPassword) {
  DaemonState saved;
  saved.loglevel = 7;
  saved.compressionRatio = true;
  brannic::Device locked = remote("fe80::1", 3240);
  locked.setDeviceNick("office scanner");
  locked.setPassword("s3cret-word");
  saved.remotes = {remote("server.lan", 3241), locked};
  store_.save(saved);

  // Searches the raw file, since a password written there could go unnoticed if load() simply
  // ignored it.
  EXPECT_EQ(readState().find("s3cret-word"), std::string::npos);
  DaemonState loaded = store_.load();
  EXPECT_EQ(loaded.loglevel, 7);
  EXPECT_TRUE(loaded.compressionRatio);
  ASSERT_EQ(loaded.remotes.size(), 2u);
  EXPECT_EQ(loaded.remotes[0].asString(false), saved.remotes[0].asString(false));
  EXPECT_EQ(loaded.remotes[1].asString(false), locked.asString(false));
  // Of the password only the fact that one is needed survives, as the authorization flag.
  EXPECT_TRUE(loaded.remotes[1].authorization());
  EXPECT_FALSE(loaded.remotes[1].hasPassword());
}

TEST_F(StateStoreTest, SharesRoundTripWithTheirPasswordHash) {
  DaemonState saved;
  brannic::Device drive("office.lan", 3240, "1-1.3");
  drive.setDeviceNick("backup drive");
  drive.setEncryption(true);
  drive.setAuthorization(true);
  const std::string hash = hashPassword("drive-secret");
  const std::vector<PublicKey> keys = {PublicKey{1, 2, 3}, PublicKey{4, 5, 6}};
  // The second share has neither hash nor keys, so the empty case makes the round trip as well.
  saved.shares = {{drive, hash, keys}, {brannic::Device("", 3241, "2-1"), ""}};
  store_.save(saved);

  DaemonState loaded = store_.load();
  ASSERT_EQ(loaded.shares.size(), 2u);
  EXPECT_EQ(loaded.shares[0].device.asString(false), drive.asString(false));
  EXPECT_EQ(loaded.shares[0].device.reverse_host(), "office.lan");
  EXPECT_TRUE(loaded.shares[0].device.authorization());
  EXPECT_EQ(loaded.shares[0].passwordHash, hash);
  EXPECT_EQ(loaded.shares[0].allowedKeys, keys);
  EXPECT_EQ(loaded.shares[1].device.kernel_devname(), "2-1");
  EXPECT_EQ(loaded.shares[1].passwordHash, "");
  EXPECT_TRUE(loaded.shares[1].allowedKeys.empty());
  EXPECT_EQ(readState().find("drive-secret"), std::string::npos);
}

TEST_F(StateStoreTest, AConnectionByKeyKeepsNoPassword) {
  DaemonState saved;
  saved.remotes = {remote("server.lan", 3241), remote("other.lan", 3242)};
  saved.connections = {{saved.remotes[0], "s3cret-word", false}, {saved.remotes[1], "", true}};
  store_.save(saved);

  const nlohmann::json file = nlohmann::json::parse(readState());
  EXPECT_EQ(file["connections"][0]["password"], "s3cret-word");
  EXPECT_EQ(file["connections"][1]["by_key"], true);
  // For a connection by key the field is left out, not written as an empty text.
  EXPECT_FALSE(file["connections"][1].contains("password"));
  DaemonState loaded = store_.load();
  ASSERT_EQ(loaded.connections.size(), 2u);
  EXPECT_EQ(loaded.connections[0].password, "s3cret-word");
  EXPECT_FALSE(loaded.connections[0].byKey);
  EXPECT_EQ(loaded.connections[1].device.host(), "other.lan");
  EXPECT_EQ(loaded.connections[1].password, "");
  EXPECT_TRUE(loaded.connections[1].byKey);
}

// Written before keys were remembered: a password in every connection, no
// keys with the shares.
TEST_F(StateStoreTest, AnOlderFileLoadsWithItsPasswords) {
  // The format number is 1 here as well, so "by_key" and "allowed_keys" must stay optional when
  // read: absent means false and no keys.
  writeState(R"({"format":1,"loglevel":6,"compression":false,"remotes":[)"
             R"({"remote":true,"host":"h","port":3240,"hub":"usb1","usbport":"1"}],)"
             R"("connections":[{"device":{"remote":true,"host":"h","port":3240,)"
             R"("hub":"usb1","usbport":"1"},"password":"old-secret"}],)"
             R"("shares":[{"device":{"remote":false,"port":3241,"devname":"1-1.2"}}]})");
  DaemonState loaded = store_.load();
  ASSERT_EQ(loaded.connections.size(), 1u);
  EXPECT_EQ(loaded.connections[0].password, "old-secret");
  EXPECT_FALSE(loaded.connections[0].byKey);
  ASSERT_EQ(loaded.shares.size(), 1u);
  EXPECT_TRUE(loaded.shares[0].allowedKeys.empty());
}

TEST_F(StateStoreTest, AFileWithoutSharesHasNone) {
  // "shares" and "connections" may be absent, unlike "remotes", without which a file counts as
  // corrupt.
  writeState(R"({"format":1,"loglevel":6,"compression":false,"remotes":[]})");
  DaemonState loaded = store_.load();
  EXPECT_EQ(loaded.loglevel, 6);
  EXPECT_TRUE(loaded.shares.empty());
}

TEST_F(StateStoreTest, SaveReplacesTheFileWithMode0600AndLeavesNoTemporaryFile) {
  writeState("old content");
  ::chmod(path_.c_str(), 0644);
  store_.save(DaemonState());
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<std::string> entries;
  // Lists the whole directory, so a leftover temporary file would show under whatever name it has.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"state.json"});
}

TEST_F(StateStoreTest, SaveCreatesAMissingDirectory) {
  // Two levels of directories are missing here, and save() has to create both.
  StateStore nested(dir_.file("lib/lumaport/state.json"), logger_);
  nested.save(DaemonState());
  EXPECT_EQ(nested.load().loglevel, Logger::kDefaultLevel);
}

TEST_F(StateStoreTest, AFailedSaveLeavesWhatWasThereAndNoTemporaryFile) {
  // rename() cannot put a file over a directory: the last step fails.
  fs::create_directory(path_);
  // The file inside makes the directory non-empty and shows afterwards that its contents were not
  // touched.
  std::ofstream(path_ + "/keep") << "kept";
  EXPECT_THROW(store_.save(DaemonState()), StateError);
  EXPECT_EQ(readWholeFile(path_ + "/keep").value_or(""), "kept");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
  // The one entry is the directory standing at path_; a temporary file would be a second.
  EXPECT_EQ(entries, 1u);
}

// Adds only the parameter interface, because StateStoreTest already brings testing::Test and
// TestWithParam would bring it a second time.
class CorruptStateTest : public StateStoreTest,
                         public testing::WithParamInterface<const char*> {};

TEST_P(CorruptStateTest, IsSetAsideAndGivesTheDefaults) {
  writeState(GetParam());
  DaemonState state = store_.load();
  EXPECT_EQ(state.loglevel, Logger::kDefaultLevel);
  EXPECT_TRUE(state.remotes.empty());
  // The bad file is moved aside with its contents unchanged, so the next save cannot overwrite
  // what might still be recovered by hand. Exactly one line is logged about it.
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(readWholeFile(path_ + ".corrupt").value_or(""), GetParam());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("is corrupt"), std::string::npos) << lines_[0];
}

// After the empty, truncated and non-object texts, each case is valid JSON with one thing wrong:
// an unsupported format, a value out of range or of the wrong type, a missing field, a plain
// password inside a share, a malformed hash or key, or a remote device listed as a share. A single
// bad entry condemns the whole file; the good parts are not loaded.
INSTANTIATE_TEST_SUITE_P(
    Contents, CorruptStateTest,
    testing::Values("", "{\"format\":1,\"loglevel\":5,", "[1,2,3]", "\x01\x02garbage",
                    R"({"format":2,"loglevel":5,"compression":false,"remotes":[]})",
                    R"({"format":1,"loglevel":9,"compression":false,"remotes":[]})",
                    R"({"format":1,"loglevel":5,"compression":"yes","remotes":[]})",
                    R"({"format":1,"loglevel":5,"compression":false})",
                    R"({"format":1,"loglevel":5,"compression":false,"remotes":[{"remote":true}]})",
                    R"({"format":1,"loglevel":5,"compression":false,"remotes":[],"shares":{}})",
                    R"({"format":1,"loglevel":5,"compression":false,"remotes":[],"shares":[{}]})",
                    R"({"format":1,"loglevel":5,"compression":false,"remotes":[],"shares":[)"
                    R"({"device":{"remote":false,"port":3240,"devname":"1-1.2","password":"x"}}]})",
                    R"({"format":1,"loglevel":5,"compression":false,"remotes":[],"shares":[)"
                    R"({"device":{"remote":false,"port":3240,"devname":"1-1.2"},)"
                    R"("password_hash":"x"}]})",
                    R"({"format":1,"loglevel":5,"compression":false,"remotes":[],"shares":[)"
                    R"({"device":{"remote":true,"host":"h","port":3240,"hub":"usb1",)"
                    R"("usbport":"1"}}]})",
                    R"({"format":1,"loglevel":5,"compression":false,"remotes":[],"shares":[)"
                    R"({"device":{"remote":false,"port":3240,"devname":"1-1.2"},)"
                    R"("allowed_keys":["AAAA"]}]})"));

// A path that cannot be read says nothing about its contents, so load() throws instead of giving
// the defaults, and what is there is not renamed.
TEST_F(StateStoreTest, AnUnreadableFileIsAnError) {
  fs::create_directory(path_);
  EXPECT_THROW(store_.load(), StateError);
  EXPECT_TRUE(fs::is_directory(path_));
}

}  // namespace
}  // namespace lumaportd
