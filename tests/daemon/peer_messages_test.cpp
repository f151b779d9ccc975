/*
 * Checks the peer messages as JSON text in both directions: builders such as offerMessage() make a
 * PeerMessage, encodeMessage() turns it into text, decodeMessage() parses it back, and readers
 * such as offerFrom() check the members and fill a struct. Two tables pin the exact text of
 * messages and the exact error for text that is refused. Errors arise at two stages, in
 * decodeMessage() for the JSON and the type member and in the reader for the other members.
 * Further tests cover the limits of a frame: texts are cut at a character boundary, and a long
 * list of shares is split.
 */
#include "peer/peer_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "peer/peer_protocol.h"
#include "peer_vectors.h"

namespace lumaportd {
namespace {

// vendorId, productId and serial stay unset here, and an unset one is left out of the text. enc
// and comp keep their default, which the expected texts show as false.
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

// The office share as a server of now describes it, its device plugged in.
PeerShare pluggedShare() {
  PeerShare share = officeShare();
  // The ids appear in the JSON as decimal numbers: 0x0781 is 1921 and 0x5567 is 21863.
  share.vendorId = 0x0781;
  share.productId = 0x5567;
  share.serial = "4C53";
  return share;
}

// The members are in the order encodeMessage() writes them, sorted by name, and end in a comma
// because tcp_port and type follow. A plugged share cannot use this string in an exact comparison,
// since pid belongs between nick and port, and serial between port and shared_with.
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
  // Compares the text itself, so a renamed member, another order or an added default is a failure
  // even when both directions would still agree with each other.
  EXPECT_EQ(encodeMessage(GetParam().message), GetParam().text);
  EXPECT_EQ(decodeMessage(GetParam().text), GetParam().message);
}

// Unset optional members are left out, and so is a false resumable, while tls is written even when
// false. Session ids and proofs travel in base64: a session of 0xFF, 1 and 14 zero bytes starts
// with "/wEA" and takes 24 characters for its 16 bytes. The count 1ull << 40 is 1099511627776, too
// large for 32 bits, and must be written as a plain integer.
INSTANTIATE_TEST_SUITE_P(
    Messages, PeerMessageEncodingTest,
    testing::Values(
        EncodingCase{"List", listMessage(), R"({"type":"list"})"},
        EncodingCase{"Shares", sharesMessages({officeShare()}).front(),
                     R"({"shares":[{)" + kOfficeMembers + R"("tcp_port":3240}],"type":"shares"})"},
        EncodingCase{"PluggedOffer", offerMessage(pluggedShare()),
                     R"({"auth":true,"comp":false,"enc":false,"hub":"usb1","name":"Product",)"
                     R"("nick":"office","pid":21863,"port":"port1.2","serial":"4C53",)"
                     R"("shared_with":"192.0.2.7","tcp_port":3240,"type":"offer","vid":1921})"},
        EncodingCase{"NoShares", sharesMessages({}).front(), R"({"shares":[],"type":"shares"})"},
        EncodingCase{"Offer", offerMessage(officeShare()),
                     "{" + kOfficeMembers + R"("tcp_port":3240,"type":"offer"})"},
        EncodingCase{"Attach", attachMessage({}), R"({"tls":false,"type":"attach"})"},
        EncodingCase{"AttachWithPassword",
                     attachMessage({std::string("pa\"ss"), true, ShareId{"1-1.2", 3240}}),
                     R"({"busid":"1-1.2","password":"pa\"ss","tcp_port":3240,"tls":true,)"
                     R"("type":"attach"})"},
        EncodingCase{"Attached",
                     attachedMessage({1, 5, 3, true, false, Codec::kZstd, true,
                                      ShareId{"1-1.2", 3240}}),
                     R"({"busid":"1-1.2","busnum":1,"codec":"zstd","comp":false,"devnum":5,)"
                     R"("enc":true,"speed":3,"tcp_port":3240,"tls":true,"type":"attached"})"},
        EncodingCase{"ResumableAttach",
                     attachMessage({std::nullopt, false, std::nullopt, false, true}),
                     R"({"resumable":true,"tls":false,"type":"attach"})"},
        EncodingCase{"ResumableAttached",
                     attachedMessage({1, 5, 3, false, false, Codec::kNone, false, std::nullopt,
                                      false, SessionId{0xFF, 1}}),
                     R"({"busnum":1,"codec":"none","comp":false,"devnum":5,"enc":false,)"
                     R"("session":"/wEAAAAAAAAAAAAAAAAAAA==","speed":3,"tls":false,)"
                     R"("type":"attached"})"},
        EncodingCase{"Resume", resumeMessage({SessionId{1}, ResumeProof{2}, 1ull << 40}),
                     R"({"proof":"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",)"
                     R"("received":1099511627776,"session":"AQAAAAAAAAAAAAAAAAAAAA==",)"
                     R"("type":"resume"})"},
        EncodingCase{"Resumed", resumedMessage({7, ResumeProof{}}),
                     R"({"proof":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","received":7,)"
                     R"("type":"resumed"})"},
        EncodingCase{"Error", errorMessage({peer::code::kPassword, "wrong password", ""}),
                     R"({"code":"password","text":"wrong password","type":"error"})"},
        EncodingCase{"Busy", errorMessage({peer::code::kBusy, "in use", "192.0.2.9"}),
                     R"({"code":"busy","shared_with":"192.0.2.9","text":"in use",)"
                     R"("type":"error"})"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

TEST(PeerMessageTest, ReadersGiveBackWhatWasBuilt) {
  // Only the port is set: the other required members still have to be written to the text, or
  // sharesFrom() would refuse it.
  PeerShare bare;
  bare.tcpPort = 3241;
  const std::vector<PeerShare> shares =
      sharesFrom(decodeMessage(encodeMessage(sharesMessages({officeShare(), bare}).front())));
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].tcpPort, 3240);
  EXPECT_EQ(shares[0].port, "port1.2");
  EXPECT_TRUE(shares[0].auth);
  EXPECT_EQ(shares[0].sharedWith, "192.0.2.7");
  EXPECT_EQ(shares[1].tcpPort, 3241);
  EXPECT_EQ(shares[1].nick, "");
  EXPECT_EQ(offerFrom(offerMessage(officeShare())).nick, "office");
  // Only type is required of an attach: a missing password is nullopt, a missing tls false, and
  // without busid and tcp_port no share is named.
  const AttachRequest bareAttach = attachFrom(decodeMessage(R"({"type":"attach"})"));
  EXPECT_EQ(bareAttach.password, std::nullopt);
  EXPECT_FALSE(bareAttach.tls);
  EXPECT_FALSE(bareAttach.share);
  const AttachRequest attach =
      attachFrom(attachMessage({std::string(""), true, ShareId{"1-2", 1}}));
  EXPECT_EQ(attach.password, "");
  EXPECT_TRUE(attach.tls);
  ASSERT_TRUE(attach.share);
  EXPECT_EQ(attach.share->busid, "1-2");
  EXPECT_EQ(attach.share->tcpPort, 1);
  // Each codec goes through its name in the message and back. The speed 6 is the largest that
  // attachedFrom() takes; 7 is refused in the error cases below.
  for (Codec codec : {Codec::kNone, Codec::kLz4, Codec::kZstd}) {
    const AttachedDevice device = attachedFrom(
        attachedMessage({65535, 127, 6, false, true, codec, false, std::nullopt}));
    EXPECT_EQ(device.busnum, 65535u);
    EXPECT_EQ(device.devnum, 127u);
    EXPECT_EQ(device.speed, 6);
    EXPECT_TRUE(device.comp);
    EXPECT_EQ(device.codec, codec);
  }
  // A message without key members gives nullopt and no error; a key_proof without its client_key
  // is an error instead, as the case KeyProofWithoutKey shows.
  EXPECT_EQ(attachKeyProof(attachMessage({std::string("pw"), false, std::nullopt})), std::nullopt);
  EXPECT_FALSE(attachedFrom(attachedMessage({})).keyAllowed);
  EXPECT_FALSE(attachedFrom(attachedMessage({})).session);
  EXPECT_FALSE(attachFrom(attachMessage({})).resumable);
  // The count needs more than 32 bits, so a reader that narrowed it would give back another
  // number.
  const ResumeRequest resume =
      resumeFrom(resumeMessage({SessionId{9, 8}, ResumeProof{7, 6}, 123456789012345ull}));
  EXPECT_EQ(resume.session, (SessionId{9, 8}));
  EXPECT_EQ(resume.proof, (ResumeProof{7, 6}));
  EXPECT_EQ(resume.received, 123456789012345ull);
  const ResumedReply resumed = resumedFrom(resumedMessage({42, ResumeProof{5}}));
  EXPECT_EQ(resumed.received, 42u);
  EXPECT_EQ(resumed.proof, ResumeProof{5});
  const PeerFailure failure =
      errorFrom(errorMessage({peer::code::kBusy, "in use", "192.0.2.9"}));
  EXPECT_EQ(failure.code, "busy");
  EXPECT_EQ(failure.text, "in use");
  EXPECT_EQ(failure.sharedWith, "192.0.2.9");
}

// The worked example's proof, as the "attach" of doc/peer_protocol.md carries it.
TEST(PeerMessageTest, AKeyProofTravelsInBase64) {
  // The signed transcript is the raw bytes of both hellos, client first; signer and verifier have
  // to join them in the same order.
  const std::string transcript =
      test::fromHex(test::vector::kClientHello) + test::fromHex(test::vector::kServerHello);
  PeerMessage attach = attachMessage(AttachRequest{});
  // Adds client_key and key_proof to a message already built, so it has to run before
  // encodeMessage(). In base64 the 32 byte key takes 44 characters and the 64 byte proof 88.
  putKeyProof(attach, KeyProof::make(test::vectorClientHostKey(), transcript));
  const std::string text = encodeMessage(attach);
  EXPECT_EQ(text,
            R"({"client_key":"F0VTtFbd38aQjsqxwQH+arIeK6oGF3lbfUOmNIKZP9U=","key_proof":")"
            R"(v2JBUw2XAP35ixqZGCkYaZ8eIWfIFKfKxKp1cyJKisWbao6fUO+QB2kNJ/XRPaLTJq5pavWaNUwltRaKf5f2Dw==)"
            R"(","tls":false,"type":"attach"})");
  const std::optional<KeyProof> proof = attachKeyProof(decodeMessage(text));
  ASSERT_TRUE(proof);
  EXPECT_EQ(test::toHex(proof->key()), test::vector::kClientHostPublic);
  EXPECT_TRUE(proof->verifies(transcript));
}

TEST(PeerMessageTest, AShareTellsItsDeviceOnlyWhenItsServerDoes) {
  // One list holds both kinds, so the ids and the serial are optional for each share on its own,
  // and nothing of the first share may leak into the second.
  const std::vector<PeerShare> shares = sharesFrom(
      decodeMessage(encodeMessage(sharesMessages({pluggedShare(), officeShare()}).front())));
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].vendorId, 0x0781);
  EXPECT_EQ(shares[0].productId, 0x5567);
  EXPECT_EQ(shares[0].serial, "4C53");
  // An older server's share.
  const PeerShare older =
      offerFrom(decodeMessage("{" + kOfficeMembers + R"("tcp_port":3240,"type":"offer"})"));
  EXPECT_EQ(older.vendorId, std::nullopt);
  EXPECT_EQ(older.productId, std::nullopt);
  EXPECT_EQ(older.serial, std::nullopt);
  EXPECT_EQ(shares[1].serial, std::nullopt);
}

TEST(PeerMessageTest, UnknownMembersAreIgnored) {
  // offerFrom() does not know colour and v. Skipping them lets another daemon add members without
  // its offers being refused here.
  const PeerShare share = offerFrom(decodeMessage(
      "{" + kOfficeMembers + R"("tcp_port":3240,"type":"offer","colour":"red","v":[2]})"));
  EXPECT_EQ(share.nick, "office");
}

TEST(PeerMessageTest, TextThatIsNotUtf8IsSentAsReplacementCharacters) {
  PeerShare share = officeShare();
  // In UTF-8 0xE9 opens a three byte sequence that never comes, so this one byte becomes U+FFFD,
  // the bytes EF BF BD: 4 bytes go in and 6 come out. Bad text does not make encodeMessage()
  // throw.
  share.nick = "caf\xE9";
  const std::string text = encodeMessage(offerMessage(share));
  EXPECT_EQ(offerFrom(decodeMessage(text)).nick, "caf\xEF\xBF\xBD");
}

TEST(PeerMessageTest, AMessageLargerThanAFrameIsRefused) {
  // Built by hand because errorMessage() cuts its texts, as LongTextsAreCutToFitAFrame shows. The
  // text alone fills the whole plaintext, and the JSON around it goes over the limit.
  const PeerMessage message = {{"type", "error"}, {"text", std::string(peer::kMaxPlaintext, 'n')}};
  EXPECT_THROW(encodeMessage(message), std::length_error);
}

bool validUtf8(const std::string& text) {
  try {
    PeerMessage(text).dump();  // the strict default refuses bytes that are not UTF-8
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// Texts too long for a frame, of characters that take 2 bytes, or 6 once escaped.
TEST(PeerMessageTest, LongTextsAreCutToFitAFrame) {
  for (const std::string& unit : {std::string("\xC3\xA9"), std::string("\x01")}) {
    std::string text;
    while (text.size() < 70000) text += unit;
    PeerShare share = officeShare();
    // All five texts are long at once, since a frame has to hold their sum. If the cuts left too
    // much, encodeMessage() would throw length_error here.
    share.nick = share.name = share.hub = share.port = share.sharedWith = text;
    const PeerShare offered = offerFrom(decodeMessage(encodeMessage(offerMessage(share))));
    EXPECT_LE(offered.nick.size(), peer::kMaxText);
    // For the two byte character an odd size would mean half a character at the end. For 0x01 the
    // unit is 1 and this holds for any size.
    EXPECT_EQ(offered.nick.size() % unit.size(), 0u);
    EXPECT_TRUE(validUtf8(offered.nick));
    EXPECT_EQ(offered.name, offered.nick);
    const PeerFailure failure = errorFrom(
        decodeMessage(encodeMessage(errorMessage({peer::code::kBusy, text, text}))));
    EXPECT_EQ(failure.text, offered.nick);
    EXPECT_EQ(failure.sharedWith, offered.nick);
  }
}

// More shares than a frame holds: several messages, each but the last
// saying that more follow, together the whole list in its order.
TEST(PeerMessageTest, AListLargerThanAFrameGoesInSeveralMessages) {
  std::vector<PeerShare> shares(200, officeShare());
  // The ports 1000 to 1199 number the shares, so a lost, doubled or swapped one shows at the end.
  // Each nick has the largest length and takes six characters per byte once escaped, which makes
  // the list too long for one frame.
  for (std::size_t i = 0; i < shares.size(); ++i) {
    shares[i].tcpPort = static_cast<unsigned short>(1000 + i);
    shares[i].nick = std::string(peer::kMaxText, '\x01');
  }
  const std::vector<PeerMessage> messages = sharesMessages(shares);
  ASSERT_GT(messages.size(), 1u);
  std::vector<PeerShare> read;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const PeerMessage message = decodeMessage(encodeMessage(messages[i]));
    // With three messages this expects true, true and false, so a reader can stop at the first
    // message that does not announce another.
    EXPECT_EQ(moreShares(message), i + 1 < messages.size());
    for (const PeerShare& share : sharesFrom(message)) read.push_back(share);
  }
  ASSERT_EQ(read.size(), shares.size());
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].tcpPort, shares[i].tcpPort);
}

struct TextCase {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string cut;
};

class CutTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(CutTextTest, EndsAtACharacterBoundary) {
  EXPECT_EQ(cutText(GetParam().text, GetParam().limit), GetParam().cut);
}

// A character is kept whole or dropped whole. "caf\xC3\xA9" has 5 bytes: a limit of 4 would leave
// C3 alone, so the cut goes back to 3. With a "!" behind it and a limit of 5 the character is
// complete and only the "!" goes. In InsideFourBytes the limit of 4 falls after F0 9F 94, three of
// the four bytes, so only "a" remains. A text of exactly the limit is returned as it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, CutTextTest,
    testing::Values(TextCase{"Short", "office", 64, "office"},
                    TextCase{"Exact", "office", 6, "office"},
                    TextCase{"Ascii", "office", 3, "off"},
                    TextCase{"InsideTwoBytes", "caf\xC3\xA9", 4, "caf"},
                    TextCase{"AfterTwoBytes", "caf\xC3\xA9!", 5, "caf\xC3\xA9"},
                    TextCase{"InsideFourBytes", "a\xF0\x9F\x94\x8C", 4, "a"},
                    TextCase{"Nothing", "\xF0\x9F\x94\x8C", 0, ""}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// The digits after usb, a dash and what follows port form the bus id. A name without its prefix,
// or usb without a number, gives an empty string and no exception, so a caller has to test for it.
TEST(PeerMessageTest, ABusIdComesFromHubAndPort) {
  EXPECT_EQ(busIdOf("usb1", "port1.2"), "1-1.2");
  EXPECT_EQ(busIdOf("usb12", "port3"), "12-3");
  EXPECT_EQ(busIdOf("hub1", "port1"), "");
  EXPECT_EQ(busIdOf("usb", "port1"), "");
  EXPECT_EQ(busIdOf("usb1", "1.2"), "");
}

// read is run on the decoded message and must throw there unless decodeMessage() has thrown
// already; error is the whole text of the exception.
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
    // Reached only when neither call threw. An exception other than DecodeError is not caught here
    // and fails the test too, so a reader must not let a type_error of the JSON library out.
    ADD_FAILURE() << "accepted " << GetParam().plaintext;
  } catch (const wire::DecodeError& error) {
    EXPECT_EQ(error.what(), GetParam().error);
  }
}

// Does nothing, so a case with this reader passes only if decodeMessage() itself refuses the text.
const auto kNone = [](const PeerMessage&) {};
const auto kShares = [](const PeerMessage& m) { sharesFrom(m); };
const auto kOffer = [](const PeerMessage& m) { offerFrom(m); };
const auto kMore = [](const PeerMessage& m) { moreShares(m); };
const auto kAttach = [](const PeerMessage& m) { attachFrom(m); };
const auto kAttached = [](const PeerMessage& m) { attachedFrom(m); };
const auto kKeyProof = [](const PeerMessage& m) { attachKeyProof(m); };
// 44 characters of valid base64 for 32 bytes: 43 characters hold 258 bits, two more than needed,
// and one = fills the group. It gets a case past client_key so that key_proof is what fails.
const std::string kSomeKey = std::string(43, 'A') + "=";
const auto kError = [](const PeerMessage& m) { errorFrom(m); };
const auto kResume = [](const PeerMessage& m) { resumeFrom(m); };
const auto kResumed = [](const PeerMessage& m) { resumedFrom(m); };
const std::string kSomeId = R"("session":"AQAAAAAAAAAAAAAAAAAAAA==")";
const std::string kSomeProof = R"("proof":"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")";

// Adds the type and the closing brace, so the argument must hold at least one member and no comma
// at the end.
std::string attached(const std::string& members) {
  return R"({"type":"attached",)" + members + "}";
}
const std::string kGoodAttached = R"("busnum":1,"devnum":5,"speed":3,"enc":false,"comp":false)";

// A case should have one fault, because reading stops at the first one met. Lengths count decoded
// bytes: 84 base64 characters give 63 bytes, one short of a key proof, 48 give 36, too many for
// 32, and "AQID" gives 3 of 16. A port runs from 1 to 65535, so 0 and 65536 are the nearest
// refused values. The count -1 is out of range, while 18446744073709551615 does not fit a signed
// 64 bit integer and has its own error. A codec name of 65500 characters is echoed cut to
// kMaxEchoedText.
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
        BadCase{"OfferVidText", "{" + kOfficeMembers + R"("tcp_port":1,"type":"offer","vid":"0781"})",
                kOffer, "not an integer: vid"},
        BadCase{"OfferPidTooLarge",
                "{" + kOfficeMembers + R"("tcp_port":1,"type":"offer","pid":65536})", kOffer,
                "member out of range: pid"},
        BadCase{"ShareSerialNumber",
                R"({"type":"shares","shares":[{)" + kOfficeMembers + R"("tcp_port":1,"serial":7}]})",
                kShares, "not a string: serial"},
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
        BadCase{"KeyAllowedText",
                attached(kGoodAttached + R"(,"codec":"none","key_allowed":"yes")"), kAttached,
                "not a bool: key_allowed"},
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
                "not a string: text"},
        BadCase{"ErrorSharedWithNumber",
                R"({"type":"error","code":"busy","text":"in use","shared_with":7})", kError,
                "not a string: shared_with"},
        BadCase{"MoreText", R"({"type":"shares","shares":[],"more":"yes"})", kMore,
                "not a bool: more"},
        BadCase{"AttachTlsText", R"({"type":"attach","tls":"yes"})", kAttach, "not a bool: tls"},
        BadCase{"AttachBusidNumber", R"({"type":"attach","busid":12,"tcp_port":1})", kAttach,
                "not a string: busid"},
        BadCase{"AttachPortAlone", R"({"type":"attach","tcp_port":3240})", kAttach,
                "missing member busid"},
        BadCase{"AttachPortZero", R"({"type":"attach","busid":"1-1","tcp_port":0})", kAttach,
                "member out of range: tcp_port"},
        BadCase{"AttachedTlsNumber", attached(kGoodAttached + R"(,"codec":"none","tls":1)"),
                kAttached, "not a bool: tls"},
        BadCase{"AttachedBusidNull",
                attached(kGoodAttached + R"(,"codec":"none","busid":null,"tcp_port":1)"),
                kAttached, "not a string: busid"},
        BadCase{"AttachedLongCodec",
                attached(kGoodAttached + R"(,"codec":")" + std::string(65500, 'z') + "\""),
                kAttached, "unknown codec: " + std::string(peer::kMaxEchoedText, 'z')},
        BadCase{"AttachedShortSession",
                attached(kGoodAttached + R"(,"codec":"none","session":"AQID")"), kAttached,
                "not base64 of 16 bytes: session"},
        BadCase{"ResumeWithoutSession", R"({"type":"resume","received":0,)" + kSomeProof + "}",
                kResume, "missing member session"},
        BadCase{"ResumeLongProof",
                R"({"type":"resume","received":0,"proof":")" + std::string(48, 'A') + R"(",)" +
                    kSomeId + "}",
                kResume, "not base64 of 32 bytes: proof"},
        BadCase{"ResumeNegativeCount",
                R"({"type":"resume","received":-1,)" + kSomeId + "," + kSomeProof + "}", kResume,
                "member out of range: received"},
        BadCase{"ResumeCountTooLarge",
                R"({"type":"resume","received":18446744073709551615,)" + kSomeId + "," +
                    kSomeProof + "}",
                kResume, "integer too large: received"},
        BadCase{"ResumedCountAText", R"({"type":"resumed","received":"5",)" + kSomeProof + "}",
                kResumed, "not an integer: received"},
        BadCase{"ResumedWithoutProof", R"({"type":"resumed","received":5})", kResumed,
                "missing member proof"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaportd
