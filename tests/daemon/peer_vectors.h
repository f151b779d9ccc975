// Fixed keys for the peer protocol's tests and the bytes they give, computed
// by a separate implementation written from doc/peer_protocol.md, so that the
// tests hold this one to the documented format and not to itself.
#pragma once

#include <string>
#include <string_view>

#include "peer/ephemeral_key.h"
#include "peer/host_key.h"

namespace lumaportd::test {

// Ephemeral keys from the seeds 00 01 .. 1F (client) and 20 21 .. 3F
// (server); the host key from the seed 40 41 .. 5F, the client's host key
// from 60 61 .. 7F.
EphemeralKey clientEphemeral();
EphemeralKey serverEphemeral();
HostKey vectorHostKey();
HostKey vectorClientHostKey();

std::string fromHex(std::string_view hex);
std::string toHex(const unsigned char* bytes, std::size_t size);
// Of a std::string, a std::array of bytes or a Secret.
template <typename Bytes>
std::string toHex(const Bytes& bytes) {
  return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace vector {
constexpr const char* kClientPublic =
    "0e0216223f147143d32615a91189c288c1728cba3cc5f9f621b1026e03d83129";
constexpr const char* kServerPublic =
    "99f4674ecc87c0b8e712f192b8f49e7442a9376b4875967ababa28471019a93e";
constexpr const char* kHostPublic =
    "2543b92ff1095511476adc8369db6ddc933665a11978dda1404ee1066ca9559d";
constexpr const char* kHostFingerprint = "SHA256:AzliGSN/daZPEq6385cjq/QAsWDDZJgKdl2sJK66JGQ";
constexpr const char* kServerPublicFingerprint =
    "SHA256:wtCO8wxgco1OtA42dSEMO01OUK6kTP1YXe8cA0pDpvw";
constexpr const char* kClientHello =
    "4c4d5054010e0216223f147143d32615a91189c288c1728cba3cc5f9f621b1026e03d83129";
constexpr const char* kServerHello =
    "4c4d50540199f4674ecc87c0b8e712f192b8f49e7442a9376b4875967ababa28471019a93e"
    "2543b92ff1095511476adc8369db6ddc933665a11978dda1404ee1066ca9559d"
    "a4412ef2fc2519f34f5ee8885b4ce60a6bd969dba0f4a8f8dd4ca43141ab1386"
    "4637e29fbe79d6ad9c14ffa886aa3a27439c866de72e75dd010650f4873cb802";
// The client's session keys; the server's are the same, crosswise.
constexpr const char* kClientReceive =
    "59f8af2a2061b2e35fd1cbfb708efd27a85c9924e6b83932e8a67c901a9998cb";
constexpr const char* kClientSend =
    "17821f6861b0f9ac897981c01cca46b711a0afd09010d3694895333903865af2";
// {"type":"list"} sealed by the client as its frames 0 and 1, and an empty
// plaintext sealed by the server as its frame 0.
constexpr const char* kListFrame0 =
    "0000001f79860abd97bc3a95ae8d72fb38f8910b0da7141963f5ab952d780a9d9c5695";
constexpr const char* kListFrame1 =
    "0000001f5c68fdf6bfb66157c3c4e07756402485efbea256105983053ed7181c0a75a4";
constexpr const char* kEmptyServerFrame0 = "00000010e6756a7b812c5641beb308192b090cc7";
// Data keys of the client's sending direction and of its receiving one.
constexpr const char* kSendTlsKey = "d42fe3d9258ae848ee4b63f28541f9fe";
constexpr const char* kSendTlsSalt = "fe808b62";
constexpr const char* kSendTlsIv = "d5c6dd82a8c12178";
constexpr const char* kSendRelayKey =
    "7b6f7ff82a22320c3977ec1537b42fccd264ccf166bc4db7fb7ceaf726d22385";
constexpr const char* kReceiveTlsKey = "bcec0ab2bc29a6f891318dff1e58ceb6";
constexpr const char* kReceiveTlsSalt = "36603c0d";
constexpr const char* kReceiveTlsIv = "76bfc27f12c7f2a2";
constexpr const char* kReceiveRelayKey =
    "4638e58640c724fce6e323074b87d4b89a39c5047489ad150dc3aebbf4b53e75";
// The client's host key, the SHA-256 of both hellos above, and the key
// proof its "attach" carries on that connection.
constexpr const char* kClientHostPublic =
    "174553b456dddfc6908ecab1c101fe6ab21e2baa0617795b7d43a63482993fd5";
constexpr const char* kTranscriptHash =
    "4d200be941540c2d510d09bd05001af5c47d49cdbfa5756ebabfb96b9741b296";
constexpr const char* kKeyProof =
    "bf6241530d9700fdf98b1a99182918699f1e2167c814a7cac4aa7573224a8ac5"
    "9b6a8e9f50ef9007690d27f5d13da2d326ae696af59a354c25b5168a7f97f60f";
}  // namespace vector

}  // namespace lumaportd::test
