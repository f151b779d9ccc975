// The client's handling of what a server answers, on arbitrary frames: the
// answer to an attach for ports plain and encrypted, the answer to a
// resume, and the lists and offers of shares. Reading an answer never
// throws; an answer it accepts names the share asked for (when it names one)
// and keeps its encryption, and a resume is accepted only with the
// server's proof.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "peer/peer_messages.h"
#include "remote/attach_outcome.h"
#include "remote/resume_exchange.h"

namespace {

using namespace lumaportd;

void readAnswer(const PeerMessage& message, const brannic::Device& port, bool byKeyAlone) {
  const AttachOutcome outcome = readAttachReply(message, port, byKeyAlone);
  if (!outcome.device) {
    if (outcome.why.empty() || (outcome.keyForgotten && !byKeyAlone)) std::abort();
    return;
  }
  if (port.encryption() && !outcome.device->enc) std::abort();
  const std::optional<ShareId>& lent = outcome.device->share;
  if (lent && lent->busid != busIdOf(port.usbhub(), port.usbport())) std::abort();
}

void readResumeAnswer(const PeerMessage& message) {
  const ResumeSecret secret = ResumeSecret::forClient(SessionId{}, SessionKeys{});
  const std::string transcript = "the hellos of the connection";
  const ResumeOutcome outcome = readResumeReply(message, secret, transcript);
  if (outcome.kind == ResumeOutcome::Kind::kResumed) {
    if (!secret.isServerProof(resumedFrom(message).proof, transcript)) std::abort();
  } else if (outcome.why.empty()) {
    std::abort();
  }
}

template <typename Read>
void readOrRefuse(const PeerMessage& message, Read read) {
  try {
    read(message);
  } catch (const wire::DecodeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PeerMessage message;
  try {
    message = decodeMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const wire::DecodeError&) {
    return 0;
  }
  const brannic::Device plain("192.0.2.7", "", 3240, "usb1", "port1.2");
  brannic::Device encrypted("192.0.2.7", "", 3240, "usb1", "port1.2");
  encrypted.setEncryption(true);
  for (const brannic::Device& port : {plain, encrypted}) {
    for (const bool byKeyAlone : {false, true}) readAnswer(message, port, byKeyAlone);
  }
  readResumeAnswer(message);
  readOrRefuse(message, sharesFrom);
  readOrRefuse(message, moreShares);
  readOrRefuse(message, offerFrom);
  return 0;
}
