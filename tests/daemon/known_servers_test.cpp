/*
 * Checks the store that pins a server's key the first time it is seen and compares it on later
 * connections. check() pins and saves, compare() only looks, and forget() drops a pin. Many tests
 * open a second KnownServers on the same path, as a restarted daemon would, to prove that the file
 * and not just the memory holds the result. The rest give it files it must refuse to load: ones
 * that others may write, and damaged ones.
 */
#include "peer/known_servers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "peer_vectors.h"
#include "state/atomic_file.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

// The hex must decode to at least key.size() bytes, because the copy takes its length from the key
// and not from the decoded text.
PublicKey keyFromHex(const char* hex) {
  const std::string bytes = test::fromHex(hex);
  PublicKey key{};
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

const PublicKey kServerKey = keyFromHex(test::vector::kHostPublic);
const PublicKey kOtherKey = keyFromHex(test::vector::kServerPublic);

// A new fixture is made for each test, so each starts with its own directory. dir_ must be
// declared before path_, whose initialiser uses it.
class KnownServersTest : public testing::Test {
 protected:
  test::TempDir dir_;
  std::string path_ = dir_.file("known_servers.json");
};

TEST_F(KnownServersTest, PinsOnFirstUseInAPrivateFileAndMatchesAfterARestart) {
  {
    // The scope ends this object before the file is examined, so the later match can come only
    // from what was saved.
    KnownServers known(path_);
    EXPECT_EQ(known.check("192.0.2.7", kServerKey).outcome, KnownServers::Outcome::kFirstUse);
    EXPECT_EQ(known.check("192.0.2.7", kServerKey).outcome, KnownServers::Outcome::kMatch);
  }
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type. Only the owner may read or write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  KnownServers restarted(path_);
  EXPECT_EQ(restarted.check("192.0.2.7", kServerKey).outcome, KnownServers::Outcome::kMatch);
  // A pin belongs to one host, so a new address with a different key is a first use and not a
  // mismatch.
  EXPECT_EQ(restarted.check("192.0.2.8", kOtherKey).outcome, KnownServers::Outcome::kFirstUse);
}

TEST_F(KnownServersTest, AChangedKeyIsRefusedNamingBothFingerprints) {
  KnownServers known(path_);
  known.check("192.0.2.7", kServerKey);
  const KnownServers::Verdict verdict = known.check("192.0.2.7", kOtherKey);
  EXPECT_EQ(verdict.outcome, KnownServers::Outcome::kMismatch);
  EXPECT_EQ(verdict.mismatch,
            "the key of server 192.0.2.7 has changed: it was "
            "SHA256:AzliGSN/daZPEq6385cjq/QAsWDDZJgKdl2sJK66JGQ, it is now "
            "SHA256:wtCO8wxgco1OtA42dSEMO01OUK6kTP1YXe8cA0pDpvw; remove the remote port and "
            "add it again to trust the new key");
  // A mismatch must not replace the pin. Had the new key been saved, a reload would report a match
  // here.
  EXPECT_EQ(KnownServers(path_).check("192.0.2.7", kOtherKey).outcome,
            KnownServers::Outcome::kMismatch);
}

TEST_F(KnownServersTest, HostNamesDifferingInCaseAreOneServer) {
  KnownServers known(path_);
  known.check("Server.LAN", kServerKey);
  EXPECT_EQ(known.check("server.lan", kServerKey).outcome, KnownServers::Outcome::kMatch);
  // The reload shows that case is ignored for names read from the file as well as for those pinned
  // in this run.
  EXPECT_EQ(KnownServers(path_).check("SERVER.lan", kOtherKey).outcome,
            KnownServers::Outcome::kMismatch);
}

TEST_F(KnownServersTest, AForgottenServerIsTrustedAnewAndStaysForgotten) {
  KnownServers known(path_);
  known.check("192.0.2.7", kServerKey);
  known.check("192.0.2.8", kServerKey);
  EXPECT_TRUE(known.forget("192.0.2.7"));
  // The result tells whether there was a pin to drop, so a second call gives false.
  EXPECT_FALSE(known.forget("192.0.2.7"));
  KnownServers restarted(path_);
  EXPECT_EQ(restarted.check("192.0.2.8", kServerKey).outcome, KnownServers::Outcome::kMatch);
  // A different key is used on purpose: if the old pin were still in the file, this would be a
  // mismatch.
  EXPECT_EQ(restarted.check("192.0.2.7", kOtherKey).outcome, KnownServers::Outcome::kFirstUse);
}

TEST_F(KnownServersTest, APinThatCannotBeSavedIsNotKept) {
  KnownServers known(dir_.file("lib/known_servers.json"));
  // Made after the store was constructed, so loading finds nothing there and it is the save that
  // fails: a directory cannot be created where a file stands.
  std::ofstream(dir_.file("lib")) << "a file where the directory should be";
  EXPECT_THROW(known.check("192.0.2.7", kServerKey), KnownServersError);
  // The key differs from the first attempt. If the failed pin had stayed in memory, this would
  // return a mismatch; throwing again shows that it is still treated as a first use.
  EXPECT_THROW(known.check("192.0.2.7", kOtherKey), KnownServersError);
}

// A file that other users may write could hold a key of theirs: it is
// refused, while one they may only read is trusted.
TEST_F(KnownServersTest, RefusesAFileOthersMayWrite) {
  KnownServers(path_).check("192.0.2.7", kServerKey);
  // Write permission for the group alone, for others alone, and for both. chmod sets the mode
  // outright, so the umask plays no part.
  for (const mode_t mode : {0620, 0602, 0666}) {
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    try {
      KnownServers known(path_);
      ADD_FAILURE() << "loaded with mode " << octal;
    } catch (const KnownServersError& error) {
      EXPECT_EQ(error.what(), "known servers file " + path_ + " has mode " + octal +
                                  ", so other users may change it; run chmod 600 " + path_);
    }
  }
  // Readable by everyone but writable by the owner alone, which is enough, since a public key is
  // no secret.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  EXPECT_EQ(KnownServers(path_).check("192.0.2.7", kServerKey).outcome,
            KnownServers::Outcome::kMatch);
}

TEST_F(KnownServersTest, ComparingPinsNothing) {
  KnownServers known(path_);
  EXPECT_EQ(known.compare("192.0.2.7", kServerKey).outcome, KnownServers::Outcome::kFirstUse);
  EXPECT_FALSE(known.pinned("192.0.2.7"));
  // No value means there is no file to read: comparing must not even create one.
  EXPECT_FALSE(readWholeFile(path_));
  known.check("192.0.2.7", kServerKey);
  EXPECT_TRUE(known.pinned("192.0.2.7"));
  EXPECT_EQ(known.compare("192.0.2.7", kOtherKey).outcome, KnownServers::Outcome::kMismatch);
}

struct DamagedCase {
  const char* name;
  std::string content;
  std::string why;
};

// Takes the temporary path from the fixture above and adds the parameter, which a plain
// TestWithParam could not do without a second testing::Test base.
class DamagedKnownServersTest : public KnownServersTest,
                                public testing::WithParamInterface<DamagedCase> {};

// Loading a damaged file as an empty one would turn each known server into a first use and accept
// whatever key it showed, so the constructor has to throw.
TEST_P(DamagedKnownServersTest, StopsTheDaemonRatherThanForgetEveryPin) {
  std::ofstream(path_) << GetParam().content;
  try {
    KnownServers known(path_);
    ADD_FAILURE() << "loaded";
  } catch (const KnownServersError& error) {
    EXPECT_EQ(error.what(), "known servers file " + path_ + " is damaged (" + GetParam().why +
                                "); repair it, or remove it to trust every server anew");
  }
  // The refused file must keep its content, so that its pins can still be repaired by hand.
  EXPECT_EQ(readWholeFile(path_).value_or(""), GetParam().content);
}

// The short key, JUO5, is valid base64 but decodes to 3 bytes, so the length is checked apart from
// the encoding. In the last case h and H are different JSON names but one host once case is
// ignored, and it is refused even though both keys agree.
INSTANTIATE_TEST_SUITE_P(
    Contents, DamagedKnownServersTest,
    testing::Values(
        DamagedCase{"Empty", "", "not a JSON object"},
        DamagedCase{"Text", "192.0.2.7 AAAA", "not a JSON object"},
        DamagedCase{"OtherFormat", R"({"format":2,"servers":{}})", "unknown format"},
        DamagedCase{"NoServers", R"({"format":1})", "no object of servers"},
        DamagedCase{"ServersAList", R"({"format":1,"servers":[]})", "no object of servers"},
        DamagedCase{"KeyNotText", R"({"format":1,"servers":{"h":1}})",
                    "the key of h is not 32 bytes in base64"},
        DamagedCase{"KeyShort", R"({"format":1,"servers":{"h":"JUO5"}})",
                    "the key of h is not 32 bytes in base64"},
        DamagedCase{"SameHostTwice",
                    R"({"format":1,"servers":{"h":"JUO5L/EJVRFHatyDadtt3JM2ZaEZeN2hQE7hBmypVZ0=",)"
                    R"("H":"JUO5L/EJVRFHatyDadtt3JM2ZaEZeN2hQE7hBmypVZ0="}})",
                    "h is listed twice"}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaportd
