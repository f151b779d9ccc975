// The protocol between two daemons: sizes, limits, keys' contexts and every
// message with its members. doc/peer_protocol.md describes it byte by byte.
//
// The importing side (the client) speaks first: a cleartext ClientHello, then
// the server's signed ServerHello, then sealed frames in both directions, each
// one JSON object with a string member "type". After an "attached" frame the
// socket belongs to the data path (the kernel or a relay), keyed by DataKeys.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumaportd::peer {

// Hellos: magic, version, then keys. Every version keeps the first five bytes.
constexpr char kMagic[] = "LMPT";
constexpr std::size_t kMagicSize = 4;
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kKeySize = 32;        // X25519 and Ed25519 public keys
constexpr std::size_t kSignatureSize = 64;  // Ed25519
constexpr std::size_t kHelloPrefixSize = kMagicSize + 1;
constexpr std::size_t kClientHelloSize = kHelloPrefixSize + kKeySize;  // 37
constexpr std::size_t kServerHelloSize =
    kHelloPrefixSize + 2 * kKeySize + kSignatureSize;  // 133
// What the server's long-term key signs, ahead of both ephemeral keys.
constexpr char kSignatureContext[] = "LMPT-v1-server-signature-context";
constexpr std::size_t kSignatureContextSize = 32;
// What a client's host key signs in "attach" to prove itself, ahead of the
// SHA-256 of both hellos of the connection (see KeyProof).
constexpr char kKeyProofContext[] = "LMPT-v1-client-key-proof-context";
constexpr std::size_t kKeyProofContextSize = 32;
constexpr std::size_t kTranscriptHashSize = 32;

// Sealed frames: a 4-byte big-endian length, then that much ciphertext.
constexpr std::size_t kFrameHeaderSize = 4;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMaxPlaintext = 64 * 1024;
constexpr std::size_t kMaxSealed = kMaxPlaintext + kTagSize;

// Keys of the data path, derived from each direction's session key.
constexpr char kDataKeyContext[] = "LMPTdata";
constexpr std::uint64_t kTlsKeyId = 1;    // 16 bytes: AES-128-GCM key
constexpr std::uint64_t kTlsNonceId = 2;  // 16 bytes: salt (4), IV (8), 4 unused
constexpr std::uint64_t kRelayKeyId = 3;  // 32 bytes: ChaCha20-Poly1305 key
// The key that lets the two parties of a session, and nobody else, resume it
// on a new connection: derived from the server-to-client session key of the
// connection that attached. Each side's proof is a keyed BLAKE2b of its
// context and the SHA-256 of the new connection's hellos.
constexpr std::uint64_t kResumeKeyId = 4;  // 32 bytes
constexpr std::size_t kSessionIdSize = 16;
constexpr std::size_t kResumeProofSize = 32;
constexpr char kResumeClientContext[] = "LMPT-v1-session-resume-by-client";
constexpr char kResumeServerContext[] = "LMPT-v1-session-resume-by-server";
constexpr std::size_t kResumeContextSize = 32;

// Limits the daemon enforces on connections that have not proven anything:
// a connection it accepted must bring the peer's hello within the first, its
// first message within the second once the hellos are done, and its hello
// and request within the third.
constexpr std::chrono::seconds kHelloDeadline{3};
constexpr std::chrono::seconds kRequestDeadline{5};
constexpr std::chrono::seconds kHandshakeDeadline{10};

// Texts in messages (a share's name and nick, an error's text) are cut to
// this many bytes, so that any one share or error fits a frame; a list of
// shares that does not fit one frame goes as several "shares" messages, at
// most kMaxSharesMessages of them.
constexpr std::size_t kMaxText = 1024;
constexpr std::size_t kMaxSharesMessages = 64;
// Text a peer sent that goes back to it in an error is cut to this size.
constexpr std::size_t kMaxEchoedText = 64;

// Message types. Members beside "type" in brackets.
namespace type {
constexpr const char* kList = "list";          // client, explore port
constexpr const char* kShares = "shares";      // server [shares: array of share objects, more]
constexpr const char* kOffer = "offer";        // server, first on a reverse connection [share]
// client [password, only when it has one; user; tls; busid and tcp_port, the share it
// means; client_key and key_proof, together or not at all; resumable, only when true]
constexpr const char* kAttach = "attach";
// server [busnum, devnum, speed, enc, comp, codec, tls; busid and tcp_port of the share;
// key_allowed, only when true; session, only when the session can be resumed]
constexpr const char* kAttached = "attached";
// client, on a new connection to the share's port [session, proof, received]
constexpr const char* kResume = "resume";
constexpr const char* kResumed = "resumed";  // server [received, proof]
constexpr const char* kError = "error";  // either side, then close [code, text, shared_with]
}  // namespace type

namespace key {
constexpr const char* kType = "type";
constexpr const char* kShares = "shares";
constexpr const char* kMore = "more";  // bool: another "shares" message follows
// A share object (an entry of "shares", or the members of an "offer").
constexpr const char* kTcpPort = "tcp_port";        // integer 1-65535
constexpr const char* kHub = "hub";                 // string
constexpr const char* kPort = "port";               // string
constexpr const char* kName = "name";               // string: product name
constexpr const char* kNick = "nick";               // string: the user's description
constexpr const char* kAuth = "auth";               // bool: a password is required
constexpr const char* kEnc = "enc";                 // bool
constexpr const char* kComp = "comp";               // bool
constexpr const char* kSharedWith = "shared_with";  // string: the client holding it, or ""
constexpr const char* kVid = "vid";                 // integer 0-65535, optional: vendor id
constexpr const char* kPid = "pid";                 // integer 0-65535, optional: product id
constexpr const char* kSerial = "serial";           // string, optional: serial number
constexpr const char* kPassword = "password";       // string
constexpr const char* kUser = "user";               // bool: the client's user asked for it
constexpr const char* kTls = "tls";                 // bool: the kernel's TLS
constexpr const char* kBusid = "busid";             // string: the share's kernel name, 1-1.2
constexpr const char* kClientKey = "client_key";    // string: base64 of the client's host key
constexpr const char* kKeyProof = "key_proof";      // string: base64 of its KeyProof signature
constexpr const char* kKeyAllowed = "key_allowed";  // bool: that key opens the share from now on
constexpr const char* kResumable = "resumable";     // bool: the client can resume the session
constexpr const char* kSession = "session";         // string: base64 of the 16-byte session id
constexpr const char* kProof = "proof";             // string: base64 of a 32-byte resume proof
constexpr const char* kReceived = "received";       // integer: stream bytes received so far
constexpr const char* kBusnum = "busnum";           // integer 0-65535
constexpr const char* kDevnum = "devnum";           // integer 0-65535
constexpr const char* kSpeed = "speed";             // integer 0-6: enum usb_device_speed
constexpr const char* kCodec = "codec";             // string, see codec::
constexpr const char* kCode = "code";               // string, see code::
constexpr const char* kText = "text";               // string
}  // namespace key

// Values of "codec" in "attached".
namespace codec {
constexpr const char* kNone = "none";
constexpr const char* kLz4 = "lz4";
constexpr const char* kZstd = "zstd";
}  // namespace codec

// Values of "code" in "error".
namespace code {
constexpr const char* kPassword = "password";        // wrong or missing password
constexpr const char* kBusy = "busy";                // another client holds the device
constexpr const char* kUnavailable = "unavailable";  // unplugged, unshared, kernel refused
constexpr const char* kProtocol = "protocol";        // a malformed or misplaced request
constexpr const char* kVersion = "version";          // a request of an unknown type
constexpr const char* kDropped = "dropped";          // the server's user dropped this client lately
constexpr const char* kNoSession = "no_session";     // no session to resume (or not this client's)
}  // namespace code

}  // namespace lumaportd::peer
