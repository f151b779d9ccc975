/*
 * Runs the client and server halves of the peer handshake against each other and against fixed
 * vectors, without a socket. The server answers a client's hello with a signed hello and keys, and
 * finish() turns that answer into the client's keys and the server's host key, which KnownServers
 * compares with the one it holds for the host. The fixture uses fixed keys so that bytes can be
 * compared; the conversation test makes fresh ones and goes on through sealed frames to the data
 * phase. Other tests feed in altered or foreign bytes and check how they are refused.
 */
#include <gtest/gtest.h>

#include <functional>

#include "peer/client_handshake.h"
#include "peer/data_keys.h"
#include "peer/frame_opener.h"
#include "peer/frame_sealer.h"
#include "peer/known_servers.h"
#include "peer/peer_error.h"
#include "peer/peer_hello.h"
#include "peer/peer_messages.h"
#include "peer/server_handshake.h"
#include "peer_vectors.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

using test::fromHex;
using test::toHex;

const std::string kHost = "192.0.2.7";
const std::string kClient = "client 198.51.100.4";

// One direction of a connection: bytes written at one end, read at the other
// in exactly the sizes asked for, as the daemon reads a socket.
class Pipe {
 public:
  void write(const std::string& bytes) { bytes_ += bytes; }
  // A short read records a failure but goes on: substr() and erase() stop at the end of the bytes,
  // so the caller gets what there is.
  std::string read(std::size_t size) {
    EXPECT_LE(size, bytes_.size()) << "a read past what was written";
    std::string taken = bytes_.substr(0, size);
    bytes_.erase(0, size);
    return taken;
  }
  const std::string& unread() const { return bytes_; }

 private:
  std::string bytes_;
};

// The header has to be taken first: it comes ahead of the body in the pipe, and the opener works
// out from it how many bytes the body takes.
std::string readFrame(Pipe& pipe, FrameOpener& opener) {
  const std::size_t size = opener.bodySize(pipe.read(peer::kFrameHeaderSize));
  return opener.open(pipe.read(size));
}

void expectPeerError(const std::function<void()>& call, PeerError::Reason reason,
                     const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const PeerError& error) {
    EXPECT_EQ(error.reason(), reason);
    EXPECT_EQ(error.what(), text);
  }
}

class PeerHandshakeTest : public testing::Test {
 protected:
  // Members are initialised in the order of declaration, so hostKey_ has to stay ahead of server_,
  // whose constructor takes it. The fixed ephemeral keys make both hellos the same in each run.
  HostKey hostKey_ = test::vectorHostKey();
  ClientHandshake client_{kHost, test::clientEphemeral()};
  ServerHandshake server_{hostKey_, kClient, test::serverEphemeral()};
};

TEST_F(PeerHandshakeTest, HellosAreTheDocumentedBytes) {
  const std::string clientHello = client_.hello();
  ASSERT_EQ(clientHello.size(), peer::kClientHelloSize);
  EXPECT_EQ(toHex(clientHello), test::vector::kClientHello);
  const ServerHandshake::Answer answer = server_.answer(clientHello);
  ASSERT_EQ(answer.hello.size(), peer::kServerHelloSize);
  EXPECT_EQ(toHex(answer.hello), test::vector::kServerHello);
}

TEST_F(PeerHandshakeTest, BothSidesDeriveTheDocumentedKeysCrosswise) {
  // Each side is fed the vector and not the other side's output, so a mistake shared by both
  // cannot cancel out.
  const ServerHandshake::Answer answer = server_.answer(fromHex(test::vector::kClientHello));
  ASSERT_TRUE(answer.keys);
  const ClientHandshake::Established client = client_.finish(fromHex(test::vector::kServerHello));
  EXPECT_EQ(toHex(client.serverKey), test::vector::kHostPublic);
  EXPECT_EQ(toHex(client.keys.receive), test::vector::kClientReceive);
  EXPECT_EQ(toHex(client.keys.send), test::vector::kClientSend);
  // What one side receives with, the other sends with, so the server's pair is the client's pair
  // swapped.
  EXPECT_EQ(toHex(answer.keys->receive), test::vector::kClientSend);
  EXPECT_EQ(toHex(answer.keys->send), test::vector::kClientReceive);

  const DataKeys clientData = deriveDataKeys(client.keys);
  EXPECT_EQ(toHex(clientData.send.tlsKey), test::vector::kSendTlsKey);
  EXPECT_EQ(toHex(clientData.send.tlsSalt), test::vector::kSendTlsSalt);
  EXPECT_EQ(toHex(clientData.send.tlsIv), test::vector::kSendTlsIv);
  EXPECT_EQ(toHex(clientData.send.relayKey), test::vector::kSendRelayKey);
  EXPECT_EQ(toHex(clientData.receive.tlsKey), test::vector::kReceiveTlsKey);
  EXPECT_EQ(toHex(clientData.receive.tlsSalt), test::vector::kReceiveTlsSalt);
  EXPECT_EQ(toHex(clientData.receive.tlsIv), test::vector::kReceiveTlsIv);
  EXPECT_EQ(toHex(clientData.receive.relayKey), test::vector::kReceiveRelayKey);
  const DataKeys serverData = deriveDataKeys(*answer.keys);
  EXPECT_EQ(toHex(serverData.send.tlsKey), test::vector::kReceiveTlsKey);
  EXPECT_EQ(toHex(serverData.receive.relayKey), test::vector::kSendRelayKey);
}

// The whole conversation of an attach with fresh keys, each side reading
// exactly the sizes the protocol gives: the bytes of the data phase that
// follow "attached" stay unread for the kernel.
TEST(PeerConversationTest, AttachesThroughTheHandshakeAndLeavesTheDataPhaseUnread) {
  test::TempDir dir;
  KnownServers known(dir.file("known_servers.json"));
  const HostKey hostKey = test::vectorHostKey();
  Pipe toServer;
  Pipe toClient;

  ClientHandshake client(kHost);
  toServer.write(client.hello());

  ServerHandshake server(hostKey, kClient);
  ServerHandshake::Answer answer = server.answer(toServer.read(peer::kClientHelloSize));
  ASSERT_TRUE(answer.keys) << answer.refusal;
  toClient.write(answer.hello);

  // Looks at the prefix through unread(), which takes nothing, because finish() needs the whole
  // hello with the prefix still in front.
  client.checkPrefix(toClient.unread().substr(0, peer::kHelloPrefixSize));
  ClientHandshake::Established established = client.finish(toClient.read(peer::kServerHelloSize));
  EXPECT_EQ(known.check(kHost, established.serverKey).outcome,
            KnownServers::Outcome::kFirstUse);

  FrameSealer clientSealer(established.keys.send);
  FrameOpener clientOpener(established.keys.receive);
  FrameSealer serverSealer(answer.keys->send);
  FrameOpener serverOpener(answer.keys->receive);

  toServer.write(clientSealer.seal(
      encodeMessage(attachMessage({std::string("s3cret"), false, std::nullopt}))));
  const PeerMessage request = decodeMessage(readFrame(toServer, serverOpener));
  EXPECT_EQ(messageType(request), peer::type::kAttach);
  EXPECT_EQ(attachFrom(request).password, "s3cret");

  const AttachedDevice device{1, 5, 3, true, false, Codec::kNone, false, std::nullopt};
  toClient.write(serverSealer.seal(encodeMessage(attachedMessage(device))));
  // Written unsealed right behind the frame, before the client reads: a read of even one byte too
  // many would take from it and show in unread() below.
  toClient.write("\x17\x03\x03 data phase");
  const PeerMessage reply = decodeMessage(readFrame(toClient, clientOpener));
  EXPECT_EQ(messageType(reply), peer::type::kAttached);
  EXPECT_EQ(attachedFrom(reply).devnum, 5u);
  EXPECT_EQ(toClient.unread(), "\x17\x03\x03 data phase");
  EXPECT_EQ(toServer.unread(), "");

  const DataKeys clientData = deriveDataKeys(established.keys);
  const DataKeys serverData = deriveDataKeys(*answer.keys);
  EXPECT_EQ(toHex(clientData.send.tlsKey), toHex(serverData.receive.tlsKey));
  EXPECT_EQ(toHex(clientData.receive.tlsIv), toHex(serverData.send.tlsIv));
  // The two directions must differ as well: if all keys were equal, the two comparisons above
  // would still pass.
  EXPECT_NE(toHex(clientData.send.tlsKey), toHex(clientData.receive.tlsKey));
}

TEST_F(PeerHandshakeTest, AServerOfAnotherKindIsNamedWithTheBytesItSent) {
  // What a plain USB/IP server answers: its version 1.1.1 and a reply code.
  const std::string usbip("\x01\x11\x00\x05\x00", 5);
  for (const std::string& answer : {usbip, usbip + std::string(128, '\0')}) {
    try {
      if (answer.size() == peer::kHelloPrefixSize) {
        client_.checkPrefix(answer);
      } else {
        client_.finish(answer);
      }
      ADD_FAILURE() << "no error";
    } catch (const PeerError& error) {
      EXPECT_EQ(error.reason(), PeerError::Reason::kForeign);
      EXPECT_EQ(error.what(),
                kHost + " does not speak the peer protocol: its first bytes are 01 11 00 05");
      EXPECT_EQ(error.received(), usbip.substr(0, 4));
    }
  }
}

TEST_F(PeerHandshakeTest, AServerOfAnotherVersionIsReportedWithBothVersions) {
  std::string hello = fromHex(test::vector::kServerHello);
  hello[4] = 2;
  const std::string text = kHost + " speaks peer protocol version 2, this daemon speaks 1";
  expectPeerError([&] { client_.checkPrefix(hello.substr(0, 5)); }, PeerError::Reason::kVersion,
                  text);
  // finish() checks the version itself, so it does not depend on a checkPrefix() call before it.
  expectPeerError([&] { client_.finish(hello); }, PeerError::Reason::kVersion, text);
}

TEST_F(PeerHandshakeTest, AClientOfAnotherVersionGetsASignedHelloAndNoKeys) {
  std::string hello = fromHex(test::vector::kClientHello);
  hello[4] = 7;
  // A version mismatch is returned and not thrown, so that the caller still has a hello to send;
  // keys stays empty, and the caller must test it before use.
  const ServerHandshake::Answer answer = server_.answer(hello);
  EXPECT_FALSE(answer.keys);
  EXPECT_EQ(answer.refusal, kClient + " speaks peer protocol version 7, this daemon speaks 1");
  // Byte for byte the answer to a version 1 hello: the client's version byte has no part in what
  // the server signs.
  EXPECT_EQ(toHex(answer.hello), test::vector::kServerHello);
}

TEST_F(PeerHandshakeTest, AClientOfAnotherKindGetsNoAnswer) {
  // The request has 40 bytes and is cut to the length of a hello, as a read of that size would do;
  // 47 45 54 20 is "GET " in ASCII.
  const std::string request = "GET / HTTP/1.1\r\nHost: 192.0.2.7:7243\r\n\r\n";
  expectPeerError([&] { server_.answer(request.substr(0, peer::kClientHelloSize)); },
                  PeerError::Reason::kForeign,
                  kClient + " does not speak the peer protocol: its first bytes are 47 45 54 20");
}

// Any change to the key, host key or signature breaks the signature: no man
// in the middle can swap in a key of his.
TEST_F(PeerHandshakeTest, EveryFlippedBitOfTheServerHelloIsRefused) {
  const std::string hello = fromHex(test::vector::kServerHello);
  // Starts behind the prefix, where a change is reported as another protocol or version instead.
  // Bit 43, for example, is in byte 43 / 8 = 5 at position 43 % 8 = 3, and is flipped with 1 << 3
  // = 8.
  for (std::size_t bit = 8 * peer::kHelloPrefixSize; bit < 8 * hello.size(); ++bit) {
    std::string changed = hello;
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
    // finish() leaves the handshake as it was, so one client can try all the changed hellos.
    // X25519 ignores the top bit of a public key, so a flip there would still give the same
    // secret; the signature is what catches it.
    expectPeerError([&] { client_.finish(changed); }, PeerError::Reason::kHandshake,
                    kHost + " sent a ServerHello whose signature does not verify");
  }
}

TEST_F(PeerHandshakeTest, AHelloSignedForAnotherClientIsRefused) {
  const EphemeralKey other = EphemeralKey::generate();
  // Only the client's ephemeral key differs from the fixture's, so the refusal shows that the
  // server's signature covers the client's key.
  const std::string replayed = ServerHandshake(hostKey_, kClient, test::serverEphemeral())
                                   .answer(ClientHandshake(kHost, other).hello())
                                   .hello;
  expectPeerError([&] { client_.finish(replayed); }, PeerError::Reason::kHandshake,
                  kHost + " sent a ServerHello whose signature does not verify");
}

// The identity of X25519: every secret agreed with it is zero, which an
// eavesdropper knows as well.
TEST_F(PeerHandshakeTest, AKeyNoSecretCanComeFromIsRefusedOnBothSides) {
  const PublicKey zero{};
  const std::string clientHello = encodeClientHello({peer::kVersion, zero});
  expectPeerError([&] { server_.answer(clientHello); }, PeerError::Reason::kHandshake,
                  kClient + " sent a key exchange key that no secret can be agreed with");
  // Signed with the right host key over the client's real key, so the signature verifies and the
  // refusal has to come from the key agreement.
  const std::string serverHello =
      encodeServerHello(signServerHello(hostKey_, test::clientEphemeral().publicKey(), zero));
  expectPeerError([&] { client_.finish(serverHello); }, PeerError::Reason::kHandshake,
                  kHost + " sent a key exchange key that no secret can be agreed with");
}

// An impostor with a key of its own completes the handshake; the pin is
// what tells it from the server.
TEST_F(PeerHandshakeTest, AServerWithAnotherHostKeyIsCaughtByThePin) {
  test::TempDir dir;
  KnownServers known(dir.file("known_servers.json"));
  // This first check also stores the key; the later check for the same host is compared with it.
  ASSERT_EQ(known.check(kHost, client_.finish(fromHex(test::vector::kServerHello)).serverKey)
                .outcome,
            KnownServers::Outcome::kFirstUse);

  HostKey::Seed seed;
  seed.data()[0] = 1;
  const HostKey impostorKey(seed);
  const ClientHandshake client(kHost);
  const ServerHandshake impostor(impostorKey, kClient);
  // finish() succeeds because the impostor signs with the host key that its own hello carries; a
  // valid signature alone does not tell which server this is.
  const ClientHandshake::Established established =
      client.finish(impostor.answer(client.hello()).hello);
  const KnownServers::Verdict verdict = known.check(kHost, established.serverKey);
  EXPECT_EQ(verdict.outcome, KnownServers::Outcome::kMismatch);
  // The text has to name both keys, the one held and the one just offered, so that a user can
  // compare them.
  EXPECT_NE(verdict.mismatch.find(test::vector::kHostFingerprint), std::string::npos);
  EXPECT_NE(verdict.mismatch.find(fingerprint(impostorKey.publicKey())), std::string::npos);
}

}  // namespace
}  // namespace lumaportd
