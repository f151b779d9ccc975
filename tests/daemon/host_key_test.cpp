/*
 * Checks how a host key file is created, read back and refused. The fixture gives a test its own
 * directory and a path_ with no file yet, so a load creates a key unless the test has called
 * writeKey() first. Refusals are compared by their whole message, and the tests on bad modes and
 * damaged content also read the file again to see that it was left alone. Damaged content runs
 * through one parameterized test, fed by a table of contents and reasons.
 */
#include "peer/host_key.h"

#include <sodium.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "peer/base64.h"
#include "peer_vectors.h"
#include "state/atomic_file.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

class HostKeyTest : public testing::Test {
 protected:
  // Writes `content` with `mode` into the key file.
  void writeKey(const std::string& content, mode_t mode = 0600) {
    // The temporary stream is flushed and closed at the end of this statement; chmod then sets the
    // exact mode, whatever the umask made of it.
    std::ofstream(path_) << content;
    ::chmod(path_.c_str(), mode);
  }

  void expectRefused(const std::string& text) {
    try {
      HostKey::loadOrCreate(path_);
      ADD_FAILURE() << "no error, expected: " << text;
    } catch (const HostKeyError& error) {
      EXPECT_EQ(error.what(), text);
    }
  }

  test::TempDir dir_;
  std::string path_ = dir_.file("host_key.json");
};

// Verifies with libsodium directly, which returns 0 for a good signature, so the check does not
// lean on HostKey's own code.
bool verifies(const HostKey& key, const std::string& message) {
  const Signature signature = key.sign(message);
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.publicKey().data()) == 0;
}

TEST_F(HostKeyTest, IsCreatedPrivateAtFirstStartAndTheSameAfterwards) {
  // Nothing here makes lib/lumaport, so loadOrCreate has to create the folders too.
  const std::string nested = dir_.file("lib/lumaport/host_key.json");
  const HostKey created = HostKey::loadOrCreate(nested);
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const HostKey loaded = HostKey::loadOrCreate(nested);
  EXPECT_EQ(loaded.publicKey(), created.publicKey());
  EXPECT_TRUE(verifies(loaded, "signed after a restart"));
  EXPECT_NE(HostKey::loadOrCreate(path_).publicKey(), created.publicKey());
}

TEST_F(HostKeyTest, ReadsTheDocumentedFormat) {
  writeKey(R"({"format": 1, "ed25519_seed": "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=",)"
           R"( "ed25519_public": "JUO5L/EJVRFHatyDadtt3JM2ZaEZeN2hQE7hBmypVZ0="})");
  // The expected value comes from the test vectors, so a change in how the key is derived from the
  // seed shows up here.
  EXPECT_EQ(test::toHex(HostKey::loadOrCreate(path_).publicKey()), test::vector::kHostPublic);
}

TEST_F(HostKeyTest, WritesTheDocumentedFormat) {
  const HostKey created = HostKey::loadOrCreate(path_);
  const auto root = nlohmann::json::parse(readWholeFile(path_).value());
  EXPECT_EQ(root.at("format"), 1);
  HostKey::Seed seed;
  // The test stops if decoding fails, because the next check derives a key from this seed.
  ASSERT_TRUE(fromBase64(root.at("ed25519_seed").get<std::string>(), seed.data(), seed.size()));
  EXPECT_EQ(HostKey(seed).publicKey(), created.publicKey());
  PublicKey stored{};
  ASSERT_TRUE(fromBase64(root.at("ed25519_public").get<std::string>(), stored.data(), stored.size()));
  EXPECT_EQ(stored, created.publicKey());
}

TEST_F(HostKeyTest, AFileOthersMayReadOrChangeIsRefused) {
  // 0644 lets group and others read, 0640 only the group, and 0602 lets others write but not read:
  // one such bit is enough to be refused.
  for (mode_t mode : {0644, 0640, 0602}) {
    // "{}" is no valid key either, yet the expected complaint is about the mode, so the mode has
    // to be checked before the content.
    writeKey("{}", mode);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    expectRefused("host key file " + path_ + " has mode " + octal +
                  ", so other users may read or change it; run chmod 600 " + path_);
    EXPECT_EQ(readWholeFile(path_).value_or(""), "{}");
  }
}

struct DamagedCase {
  const char* name;
  std::string content;
  std::string why;
};

class DamagedHostKeyTest : public HostKeyTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedHostKeyTest, IsRefusedWithTheReason) {
  writeKey(GetParam().content);
  expectRefused("host key file " + path_ + " is damaged (" + GetParam().why +
                "); remove it to make a new key, which clients must trust anew");
  // Replacing a damaged file would change the identity clients trust, so that is left to the user
  // and the bytes must stay.
  EXPECT_EQ(readWholeFile(path_).value_or(""), GetParam().content);
}

// Bare JSON members without braces or commas, so a case can drop one, swap it or cut the text
// short.
const std::string kSeed = R"("ed25519_seed":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=")";
const std::string kPublic =
    R"("ed25519_public":"JUO5L/EJVRFHatyDadtt3JM2ZaEZeN2hQE7hBmypVZ0=")";

// The cases follow the stages of loading: JSON object, format number, presence and type of the
// members, decoded length, and last whether the two keys match. SeedShort, for example, is valid
// base64, but its 16 characters give only 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Contents, DamagedHostKeyTest,
    testing::Values(
        DamagedCase{"Empty", "", "not a JSON object"},
        DamagedCase{"CutShort", R"({"format":1,)" + kSeed, "not a JSON object"},
        DamagedCase{"Array", "[1]", "not a JSON object"},
        DamagedCase{"OtherFormat", R"({"format":2,)" + kSeed + "," + kPublic + "}",
                    "unknown format"},
        DamagedCase{"NoSeed", R"({"format":1,)" + kPublic + "}", "missing member ed25519_seed"},
        DamagedCase{"SeedNotText", R"({"format":1,"ed25519_seed":7,)" + kPublic + "}",
                    "not a string: ed25519_seed"},
        DamagedCase{"SeedNotBase64",
                    R"({"format":1,"ed25519_seed":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8!",)" +
                        kPublic + "}",
                    "the seed is not 32 bytes in base64"},
        DamagedCase{"SeedShort", R"({"format":1,"ed25519_seed":"QEFCQ0RFRkdISUpL",)" + kPublic + "}",
                    "the seed is not 32 bytes in base64"},
        DamagedCase{"NoPublic", R"({"format":1,)" + kSeed + "}", "missing member ed25519_public"},
        DamagedCase{"PublicShort", R"({"format":1,)" + kSeed + R"(,"ed25519_public":"JUO5"})",
                    "the public key is not 32 bytes in base64"},
        DamagedCase{"PublicOfAnotherSeed",
                    R"({"format":1,)" + kSeed +
                        R"(,"ed25519_public":"DgIWIj8UcUPTJhWpEYnCiMFyjLo8xfn2IbECbgPYMSk="})",
                    "the public key does not belong to the seed"}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST_F(HostKeyTest, AFileThatCannotBeReadIsAnError) {
  // A directory in the file's place makes reading fail even for root, and mode 0700 gives group
  // and others nothing, so the mode check does not refuse it first.
  std::filesystem::create_directory(path_);
  ::chmod(path_.c_str(), 0700);
  expectRefused("cannot read host key file " + path_ + ": Is a directory");
}

}  // namespace
}  // namespace lumaportd
