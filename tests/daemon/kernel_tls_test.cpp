/*
 * Checks how a TCP socket is handed to the kernel's TLS, first against FakeKernel, which receives
 * the socket option calls in place of the system, then on real sockets. keys() makes recognisable
 * key material, and expectCryptoInfo() looks for it in the bytes a recorded call carried. The
 * order under test is protocol name, send key, receive key. A kernel that lacks the feature makes
 * enableKernelTls return false while the socket is still plain; once the send key is in, a refusal
 * has to throw.
 */
#include "datapath/kernel_tls.h"

#include <linux/tls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "stream_sockets.h"

namespace lumaportd {
namespace {

struct OptionCall {
  int level;
  int name;
  std::string value;
};

// Records what would reach the kernel, and refuses call `failAt` (0-based)
// with `error`.
class FakeKernel {
 public:
  // With the default of -1 no index matches, so each call succeeds.
  explicit FakeKernel(int failAt = -1, int error = 0) : failAt_(failAt), error_(error) {}

  // The returned function holds a pointer to this object, so the FakeKernel must outlive it. It
  // hands back the error number itself, 0 for success, and leaves errno alone.
  SetSocketOption setter() {
    return [this](int, int level, int name, const void* value, socklen_t size) {
      const int index = static_cast<int>(calls.size());
      // The bytes are copied because the caller's buffer need not outlive the call. Recording
      // comes before the refusal, so a refused call counts too: failAt 1 leaves two entries.
      calls.push_back({level, name, std::string(static_cast<const char*>(value), size)});
      return index == failAt_ ? error_ : 0;
    };
  }

  std::vector<OptionCall> calls;

 private:
  int failAt_;
  int error_;
};

// The three fields start 0x40 apart so that a swapped or shifted field shows up in a comparison.
// The casts keep the low byte: keys(0xa0) has its key from 0xa0, its salt from 0xe0 and its iv
// from 0x120, stored as 0x20.
TlsKeys keys(unsigned char first) {
  TlsKeys keys;
  for (size_t i = 0; i < keys.key.size(); ++i) keys.key[i] = static_cast<unsigned char>(first + i);
  for (size_t i = 0; i < keys.salt.size(); ++i)
    keys.salt[i] = static_cast<unsigned char>(first + 0x40 + i);
  for (size_t i = 0; i < keys.iv.size(); ++i)
    keys.iv[i] = static_cast<unsigned char>(first + 0x80 + i);
  return keys;
}

// What the kernel must be given for one direction: TLS 1.3, AES-128-GCM, the
// keys where the kernel's structure has them, and record sequence 0.
void expectCryptoInfo(const OptionCall& call, int direction, const TlsKeys& keys) {
  EXPECT_EQ(call.level, SOL_TLS);
  EXPECT_EQ(call.name, direction);
  tls12_crypto_info_aes_gcm_128 info;
  // The size has to be right before the copy below, which would otherwise read past the recorded
  // bytes. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(call.value.size(), sizeof info);
  std::memcpy(&info, call.value.data(), sizeof info);
  EXPECT_EQ(info.info.version, 0x0304);
  EXPECT_EQ(info.info.cipher_type, TLS_CIPHER_AES_GCM_128);
  EXPECT_EQ(std::memcmp(info.key, keys.key.data(), sizeof info.key), 0);
  EXPECT_EQ(std::memcmp(info.salt, keys.salt.data(), sizeof info.salt), 0);
  EXPECT_EQ(std::memcmp(info.iv, keys.iv.data(), sizeof info.iv), 0);
  const unsigned char zero[sizeof info.rec_seq] = {};
  EXPECT_EQ(std::memcmp(info.rec_seq, zero, sizeof zero), 0);
}

TEST(KernelTlsTest, KernelGetsTheUlpThenSendAndReceiveKeys) {
  FakeKernel kernel;
  std::string why;
  // The fake ignores the descriptor, so 7 need not be an open socket.
  EXPECT_TRUE(enableKernelTls(7, keys(0x10), keys(0xa0), why, kernel.setter()));
  // An ASSERT, because the lines below index the three calls.
  ASSERT_EQ(kernel.calls.size(), 3u);
  EXPECT_EQ(kernel.calls[0].level, IPPROTO_TCP);
  EXPECT_EQ(kernel.calls[0].name, TCP_ULP);
  // The length 4 takes in the terminating zero byte, so the option value is expected to be the C
  // string with its end.
  EXPECT_EQ(kernel.calls[0].value, std::string("tls", 4));
  expectCryptoInfo(kernel.calls[1], TLS_TX, keys(0x10));
  expectCryptoInfo(kernel.calls[2], TLS_RX, keys(0xa0));
}

// One refused call and what must come of it. The count of calls is failAt + 1: nothing more may be
// tried after a refusal.
struct Refusal {
  int failAt;
  int error;
  bool fallsBack;  // false: throws
  const char* text;
  size_t calls;
};

class KernelTlsRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(KernelTlsRefusalTest, NoTlsFallsBackAnythingElseThrows) {
  const Refusal& refusal = GetParam();
  FakeKernel kernel(refusal.failAt, refusal.error);
  std::string why;
  if (refusal.fallsBack) {
    EXPECT_FALSE(enableKernelTls(7, keys(1), keys(2), why, kernel.setter()));
    EXPECT_EQ(why, refusal.text);
  } else {
    try {
      enableKernelTls(7, keys(1), keys(2), why, kernel.setter());
      // FAIL() returns from the test, so the count of calls below is checked only when the
      // exception came.
      FAIL() << "no exception";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), refusal.error);
      // The text is the daemon's own words followed by the system's message for the error number,
      // which std::system_error appends.
      EXPECT_STREQ(error.what(), refusal.text);
    }
  }
  EXPECT_EQ(kernel.calls.size(), refusal.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, KernelTlsRefusalTest,
    testing::Values(
        Refusal{0, ENOENT, true, "the kernel has no TLS (no tls module): No such file or directory",
                1},
        Refusal{0, ENOPROTOOPT, true,
                "the kernel has no TLS (no tls module): Protocol not available", 1},
        Refusal{0, ENOTCONN, false,
                "cannot switch the data socket to the kernel's TLS: Transport endpoint is not "
                "connected",
                1},
        Refusal{1, ENOENT, true, "the kernel's TLS has no AES-128-GCM: No such file or directory",
                2},
        Refusal{1, EINVAL, false, "cannot give the kernel's TLS the send key: Invalid argument", 2},
        // With the send key taken the socket is half TLS: no plain relay on it.
        Refusal{2, ENOENT, false,
                "cannot give the kernel's TLS the receive key: No such file or directory", 3}));

// On the real kernel: a loopback connection either speaks TLS both ways (the
// kernel has it) or is left as it was, carrying plain bytes for a relay.
TEST(KernelTlsTest, RealSocketSwitchesOrStaysPlain) {
  test::StreamPair connection = test::tcpLoopbackPair();
  std::string whyA;
  std::string whyB;
  const bool a = enableKernelTls(connection.a, keys(0x10), keys(0xa0), whyA);
  // The keys are crossed: what one end sends with, the other receives with. The second end is
  // tried only if the first switched, since one end in TLS and the other plain could not
  // understand each other.
  const bool b = a ? enableKernelTls(connection.b, keys(0xa0), keys(0x10), whyB) : false;
  EXPECT_EQ(a, b) << whyB;
  if (!a) {
    EXPECT_NE(whyA.find("the kernel"), std::string::npos) << whyA;
  }
  // More than one TLS record can hold (16384 bytes of plaintext), so the data spans at least seven
  // records and the record sequence has to advance in step at both ends.
  const std::string there = test::randomBytes(100000, 1);
  const std::string back = test::randomBytes(3000, 2);
  ASSERT_TRUE(test::writeAll(connection.a, there));
  EXPECT_EQ(test::readExactly(connection.b, there.size()), there);
  ASSERT_TRUE(test::writeAll(connection.b, back));
  EXPECT_EQ(test::readExactly(connection.a, back.size()), back);
}

TEST(KernelTlsTest, NonTcpSocketThrows) {
  test::StreamPair local = test::unixPair();
  std::string why;
  // No setter is passed, so the real socket call is used. Its error on a Unix-domain socket must
  // not be mistaken for a kernel without TLS, which would return false.
  EXPECT_THROW(enableKernelTls(local.a, keys(1), keys(2), why), std::system_error);
}

}  // namespace
}  // namespace lumaportd
