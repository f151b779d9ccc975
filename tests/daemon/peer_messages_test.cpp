#include "peer/peer_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "peer/peer_protocol.h"
#include "peer_vectors.h"

namespace lumaportd {
namespace {

PeerShare officeShare() {
  PeerShare share;
  share.tcpPort = 3240;
  share.hub = "usb1";
  share.port = "port1.2";
  share.name = "Product";
  share.nick = "office";
  share.auth = true;
  share.sharedWith = "192.0.2.7";
  return share;
}

const std::string kOfficeMembers =
    R"("auth":true,"comp":false,"enc":false,"hub":"usb1","name":"Product","nick":"office",)"
    R"("port":"port1.2","shared_with":"192.0.2.7",)";

struct EncodingCase {
  const char* name;
  PeerMessage message;
  std::string text;
};

class PeerMessageEncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(PeerMessageEncodingTest, IsTheDocumentedText) {
  EXPECT_EQ(encodeMessage(GetParam().message), GetParam().text);
  EXPECT_EQ(decodeMessage(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PeerMessageEncodingTest,
    testing::Values(
        EncodingCase{"List", listMessage(), R"({"type":"list"})"},
        EncodingCase{"Shares", sharesMessage({officeShare()}),
                     R"({"shares":[{)" + kOfficeMembers + R"("tcp_port":3240}],"type":"shares"})"},
        EncodingCase{"NoShares", sharesMessage({}), R"({"shares":[],"type":"shares"})"},
        EncodingCase{"Offer", offerMessage(officeShare()),
                     "{" + kOfficeMembers + R"("tcp_port":3240,"type":"offer"})"},
        EncodingCase{"Attach", attachMessage(std::nullopt), R"({"type":"attach"})"},
        EncodingCase{"AttachWithPassword", attachMessage(std::string("pa\"ss")),
                     R"({"password":"pa\"ss","type":"attach"})"},
        EncodingCase{"Attached", attachedMessage({1, 5, 3, true, false, Codec::kZstd}),
                     R"({"busnum":1,"codec":"zstd","comp":false,"devnum":5,"enc":true,)"
                     R"("speed":3,"type":"attached"})"},
        EncodingCase{"Error", errorMessage({peer::code::kBusy, "192.0.2.9 holds it"}),
                     R"({"code":"busy","text":"192.0.2.9 holds it","type":"error"})"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

TEST(PeerMessageTest, ReadersGiveBackWhatWasBuilt) {
  PeerShare bare;
  bare.tcpPort = 3241;
  const std::vector<PeerShare> shares =
      sharesFrom(decodeMessage(encodeMessage(sharesMessage({officeShare(), bare}))));
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].tcpPort, 3240);
  EXPECT_EQ(shares[0].port, "port1.2");
  EXPECT_TRUE(shares[0].auth);
  EXPECT_EQ(shares[0].sharedWith, "192.0.2.7");
  EXPECT_EQ(shares[1].tcpPort, 3241);
  EXPECT_EQ(shares[1].nick, "");
  EXPECT_EQ(offerFrom(offerMessage(officeShare())).nick, "office");
  EXPECT_EQ(attachPassword(attachMessage(std::nullopt)), std::nullopt);
  EXPECT_EQ(attachPassword(attachMessage(std::string(""))), "");
  for (Codec codec : {Codec::kNone, Codec::kLz4, Codec::kZstd}) {
    const AttachedDevice device =
        attachedFrom(attachedMessage({65535, 127, 6, false, true, codec}));
    EXPECT_EQ(device.busnum, 65535u);
    EXPECT_EQ(device.devnum, 127u);
    EXPECT_EQ(device.speed, 6);
    EXPECT_TRUE(device.comp);
    EXPECT_EQ(device.codec, codec);
  }
  EXPECT_EQ(attachKeyProof(attachMessage(std::string("pw"))), std::nullopt);
  EXPECT_FALSE(attachedKeyAllowed(attachedMessage({})));
  const PeerFailure failure = errorFrom(errorMessage({peer::code::kPassword, "wrong password"}));
  EXPECT_EQ(failure.code, "password");
  EXPECT_EQ(failure.text, "wrong password");
}

// The worked example's proof, as the "attach" of doc/peer_protocol.md carries it.
TEST(PeerMessageTest, AKeyProofTravelsInBase64) {
  const std::string transcript =
      test::fromHex(test::vector::kClientHello) + test::fromHex(test::vector::kServerHello);
  PeerMessage attach = attachMessage(std::nullopt);
  putKeyProof(attach, KeyProof::make(test::vectorClientHostKey(), transcript));
  const std::string text = encodeMessage(attach);
  EXPECT_EQ(text,
            R"({"client_key":"F0VTtFbd38aQjsqxwQH+arIeK6oGF3lbfUOmNIKZP9U=","key_proof":")"
            R"(v2JBUw2XAP35ixqZGCkYaZ8eIWfIFKfKxKp1cyJKisWbao6fUO+QB2kNJ/XRPaLTJq5pavWaNUwltRaKf5f2Dw==)"
            R"(","type":"attach"})");
  const std::optional<KeyProof> proof = attachKeyProof(decodeMessage(text));
  ASSERT_TRUE(proof);
  EXPECT_EQ(test::toHex(proof->key()), test::vector::kClientHostPublic);
  EXPECT_TRUE(proof->verifies(transcript));
}

TEST(PeerMessageTest, UnknownMembersAreIgnored) {
  const PeerShare share = offerFrom(decodeMessage(
      "{" + kOfficeMembers + R"("tcp_port":3240,"type":"offer","colour":"red","v":[2]})"));
  EXPECT_EQ(share.nick, "office");
}

TEST(PeerMessageTest, TextThatIsNotUtf8IsSentAsReplacementCharacters) {
  PeerShare share = officeShare();
  share.nick = "caf\xE9";
  const std::string text = encodeMessage(offerMessage(share));
  EXPECT_EQ(offerFrom(decodeMessage(text)).nick, "caf\xEF\xBF\xBD");
}

TEST(PeerMessageTest, AMessageLargerThanAFrameIsRefused) {
  PeerShare share = officeShare();
  share.nick = std::string(peer::kMaxPlaintext, 'n');
  EXPECT_THROW(encodeMessage(sharesMessage({share})), std::length_error);
}

struct BadCase {
  const char* name;
  std::string plaintext;
  std::function<void(const PeerMessage&)> read;
  std::string error;
};

class PeerMessageDecodeErrorTest : public testing::TestWithParam<BadCase> {};

TEST_P(PeerMessageDecodeErrorTest, IsRefusedWithTheReason) {
  try {
    GetParam().read(decodeMessage(GetParam().plaintext));
    ADD_FAILURE() << "accepted " << GetParam().plaintext;
  } catch (const wire::DecodeError& error) {
    EXPECT_EQ(error.what(), GetParam().error);
  }
}

const auto kNone = [](const PeerMessage&) {};
const auto kShares = [](const PeerMessage& m) { sharesFrom(m); };
const auto kOffer = [](const PeerMessage& m) { offerFrom(m); };
const auto kAttach = [](const PeerMessage& m) { attachPassword(m); };
const auto kAttached = [](const PeerMessage& m) { attachedFrom(m); };
const auto kKeyProof = [](const PeerMessage& m) { attachKeyProof(m); };
const auto kKeyAllowed = [](const PeerMessage& m) { attachedKeyAllowed(m); };
const std::string kSomeKey = std::string(43, 'A') + "=";
const auto kError = [](const PeerMessage& m) { errorFrom(m); };

std::string attached(const std::string& members) {
  return R"({"type":"attached",)" + members + "}";
}
const std::string kGoodAttached = R"("busnum":1,"devnum":5,"speed":3,"enc":false,"comp":false)";

INSTANTIATE_TEST_SUITE_P(
    Messages, PeerMessageDecodeErrorTest,
    testing::Values(
        BadCase{"Empty", "", kNone, "not JSON"},
        BadCase{"NotJson", "type=list", kNone, "not JSON"},
        BadCase{"TrailingBytes", R"({"type":"list"}x)", kNone, "not JSON"},
        BadCase{"InvalidUtf8", "{\"type\":\"li\xFF\"}", kNone, "not JSON"},
        BadCase{"Comment", R"({"type":"list"} // list)", kNone, "not JSON"},
        BadCase{"Array", R"(["list"])", kNone, "not an object"},
        BadCase{"NoType", R"({"shares":[]})", kNone, "missing member type"},
        BadCase{"TypeNotAString", R"({"type":1})", kNone, "not a string: type"},
        BadCase{"NoShares", R"({"type":"shares"})", kShares, "missing member shares"},
        BadCase{"SharesNotAnArray", R"({"type":"shares","shares":{}})", kShares,
                "not an array: shares"},
        BadCase{"ShareNotAnObject", R"({"type":"shares","shares":[3240]})", kShares,
                "not an object"},
        BadCase{"ShareWithoutPort", R"({"type":"shares","shares":[{"hub":"usb1"}]})", kShares,
                "missing member tcp_port"},
        BadCase{"OfferPortZero", "{" + kOfficeMembers + R"("tcp_port":0,"type":"offer"})",
                kOffer, "member out of range: tcp_port"},
        BadCase{"OfferPortTooLarge", "{" + kOfficeMembers + R"("tcp_port":65536,"type":"offer"})",
                kOffer, "member out of range: tcp_port"},
        BadCase{"OfferPortText", "{" + kOfficeMembers + R"("tcp_port":"3240","type":"offer"})",
                kOffer, "not an integer: tcp_port"},
        BadCase{"OfferAuthText", R"({"type":"offer","tcp_port":1,"hub":"","port":"",)"
                                 R"("name":"","nick":"","auth":"yes"})",
                kOffer, "not a bool: auth"},
        BadCase{"OfferWithoutSharedWith", R"({"type":"offer","tcp_port":1,"hub":"","port":"",)"
                                          R"("name":"","nick":"","auth":true,"enc":false,)"
                                          R"("comp":false})",
                kOffer, "missing member shared_with"},
        BadCase{"PasswordNumber", R"({"type":"attach","password":5})", kAttach,
                "not a string: password"},
        BadCase{"KeyProofWithoutKey", R"({"type":"attach","key_proof":"AAAA"})", kKeyProof,
                "missing member client_key"},
        BadCase{"ClientKeyNotBase64",
                R"({"type":"attach","client_key":"F0VTtFbd38aQ?","key_proof":"AAAA"})",
                kKeyProof, "not base64 of 32 bytes: client_key"},
        BadCase{"KeyProofTooShort",
                R"({"type":"attach","client_key":")" + kSomeKey + R"(","key_proof":")" +
                    std::string(84, 'A') + R"("})",
                kKeyProof, "not base64 of 64 bytes: key_proof"},
        BadCase{"KeyAllowedText", attached(kGoodAttached + R"(,"key_allowed":"yes")"),
                kKeyAllowed, "not a bool: key_allowed"},
        BadCase{"AttachedBusNegative",
                attached(R"("busnum":-1,"devnum":5,"speed":3,"enc":false,"comp":false,)"
                         R"("codec":"none")"),
                kAttached, "member out of range: busnum"},
        BadCase{"AttachedDevnumFraction",
                attached(R"("busnum":1,"devnum":5.5,"speed":3,"enc":false,"comp":false,)"
                         R"("codec":"none")"),
                kAttached, "not an integer: devnum"},
        BadCase{"AttachedSpeedSeven",
                attached(R"("busnum":1,"devnum":5,"speed":7,"enc":false,"comp":false,)"
                         R"("codec":"none")"),
                kAttached, "member out of range: speed"},
        BadCase{"AttachedUnknownCodec", attached(kGoodAttached + R"(,"codec":"gzip")"),
                kAttached, "unknown codec: gzip"},
        BadCase{"AttachedWithoutCodec", attached(kGoodAttached), kAttached,
                "missing member codec"},
        BadCase{"ErrorWithoutCode", R"({"type":"error","text":"no"})", kError,
                "missing member code"},
        BadCase{"ErrorTextNull", R"({"type":"error","code":"busy","text":null})", kError,
                "not a string: text"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaportd
