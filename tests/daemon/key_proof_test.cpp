/*
 * Checks the proof by which a client shows that it holds its host key: a signature bound to the
 * two hellos of one connection. The first test compares a made proof with the worked example and
 * rebuilds the signed message by hand. The parameterised test then starts from a good proof,
 * spoils one ingredient, and expects verification to fail.
 */
#include "peer/key_proof.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "peer_vectors.h"

namespace lumaportd {
namespace {

using test::fromHex;
using test::toHex;

// The hellos of the worked example, as a connection's transcript.
const std::string kTranscript =
    fromHex(test::vector::kClientHello) + fromHex(test::vector::kServerHello);

// Comparing with a fixed signature works because Ed25519 signing is deterministic: the same key
// and message give the same 64 bytes each time.
TEST(KeyProofTest, IsTheDocumentedSignatureAndVerifies) {
  const KeyProof proof = KeyProof::make(test::vectorClientHostKey(), kTranscript);
  EXPECT_EQ(toHex(proof.key()), test::vector::kClientHostPublic);
  EXPECT_EQ(toHex(proof.signature()), test::vector::kKeyProof);
  EXPECT_TRUE(proof.verifies(kTranscript));

  // What is signed: the context, then the transcript's SHA-256.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(kTranscript.data()),
                     kTranscript.size());
  EXPECT_EQ(toHex(digest, sizeof digest), test::vector::kTranscriptHash);
  // The context is 32 characters and the digest 32 bytes, so 64 bytes are signed. The digest is
  // added with its length, since a zero byte in it would otherwise cut the string short.
  const std::string message = std::string("LMPT-v1-client-key-proof-context") +
                              std::string(reinterpret_cast<const char*>(digest), sizeof digest);
  // Goes to libsodium directly, so a mistake shared by make() and verifies() cannot hide here. It
  // returns 0 for a valid signature.
  EXPECT_EQ(crypto_sign_verify_detached(proof.signature().data(),
                                        reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), proof.key().data()),
            0);
}

struct Refusal {
  const char* name;
  // Spoils a good proof or the transcript it is checked against.
  void (*spoil)(PublicKey& key, Signature& signature, std::string& transcript);
};

class KeyProofRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(KeyProofRefusalTest, DoesNotVerify) {
  // The spoiler works on copies, and each case alters just one of them, so a refusal can be put
  // down to that one input.
  const KeyProof good = KeyProof::make(test::vectorClientHostKey(), kTranscript);
  PublicKey key = good.key();
  Signature signature = good.signature();
  std::string transcript = kTranscript;
  GetParam().spoil(key, signature, transcript);
  EXPECT_FALSE(KeyProof(key, signature).verifies(transcript));
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, KeyProofRefusalTest,
    testing::Values(
        // The signature of one key, claimed for another.
        Refusal{"WrongKey", [](PublicKey& key, Signature&, std::string&) {
                  key = test::vectorHostKey().publicKey();
                }},
        // Another connection: the server's fresh key differs.
        Refusal{"OtherTranscript", [](PublicKey&, Signature&, std::string& transcript) {
                  // The client's hello comes first in the transcript, so its size has to be added
                  // to reach a byte of the server's hello. One flipped bit must be enough.
                  transcript[peer::kClientHelloSize + peer::kHelloPrefixSize] ^= 0x01;
                }},
        Refusal{"DamagedSignature", [](PublicKey&, Signature& signature, std::string&) {
                  signature[10] ^= 0x80;
                }}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaportd
