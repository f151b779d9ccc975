/*
 * Derives a session's resume key from a session key with libsodium, then makes and checks the
 * keyed-hash proofs of it. The server starts from its sending key and the client from its
 * receiving key, the same server-to-client key, so both reach the same result. A check recomputes
 * the expected proof from the same transcript, so both sides must pass identical hello bytes.
 */
#include "peer/resume_secret.h"

#include <sodium.h>

#include <cstring>

namespace lumaportd {

namespace {

// proof() reads kResumeContextSize bytes through a bare pointer, so a shorter context would be
// read past its end. The - 1 leaves out the terminating NUL: "LMPTdata" counts as 8, not 9.
static_assert(sizeof peer::kResumeClientContext - 1 == peer::kResumeContextSize &&
              sizeof peer::kResumeServerContext - 1 == peer::kResumeContextSize &&
              sizeof peer::kDataKeyContext - 1 == crypto_kdf_CONTEXTBYTES);

}  // namespace

ResumeSecret::ResumeSecret(const SessionId& id, const Secret<peer::kKeySize>& serverToClient)
    : id_(id) {
  // The data path's keys share this context, so only the id, 4 against 1 to 3, keeps this key
  // distinct from them.
  crypto_kdf_derive_from_key(key_.data(), key_.size(), peer::kResumeKeyId, peer::kDataKeyContext,
                             serverToClient.data());
}

ResumeSecret ResumeSecret::forServer(const SessionKeys& keys) {
  SessionId id;
  randombytes_buf(id.data(), id.size());
  return ResumeSecret(id, keys.send);
}

ResumeSecret ResumeSecret::forClient(const SessionId& id, const SessionKeys& keys) {
  return ResumeSecret(id, keys.receive);
}

ResumeSecret ResumeSecret::restored(const SessionId& id, const Secret<peer::kKeySize>& key) {
  // The stored key is already derived; the two-argument constructor would derive from it again and
  // give a different key.
  ResumeSecret secret(id);
  std::memcpy(secret.key_.data(), key.data(), key.size());
  return secret;
}

ResumeProof ResumeSecret::clientProof(std::string_view transcript) const {
  return proof(peer::kResumeClientContext, transcript);
}

ResumeProof ResumeSecret::serverProof(std::string_view transcript) const {
  return proof(peer::kResumeServerContext, transcript);
}

bool ResumeSecret::isClientProof(const ResumeProof& proof, std::string_view transcript) const {
  // Recomputed under the client's context, so a server's proof sent back does not pass.
  const ResumeProof expected = clientProof(transcript);
  return sodium_memcmp(expected.data(), proof.data(), proof.size()) == 0;
}

bool ResumeSecret::isServerProof(const ResumeProof& proof, std::string_view transcript) const {
  const ResumeProof expected = serverProof(transcript);
  return sodium_memcmp(expected.data(), proof.data(), proof.size()) == 0;
}

// BLAKE2b-256 keyed with the resume key, of the context and the SHA-256 of
// the transcript.
ResumeProof ResumeSecret::proof(const char* context, std::string_view transcript) const {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(transcript.data()),
                     transcript.size());
  crypto_generichash_state state;
  // BLAKE2b mixes the output length into its state, so this size must match the one given to the
  // final call.
  crypto_generichash_init(&state, key_.data(), key_.size(), peer::kResumeProofSize);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(context),
                            peer::kResumeContextSize);
  crypto_generichash_update(&state, digest, sizeof digest);
  ResumeProof proof;
  crypto_generichash_final(&state, proof.data(), proof.size());
  return proof;
}

}  // namespace lumaportd
