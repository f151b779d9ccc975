// The client's handling of what a server answers, on arbitrary frames: the
// answer to an attach for ports plain and encrypted, and the lists and
// offers of shares. Reading an answer never throws; an answer it accepts
// names the share asked for (when it names one) and keeps its encryption.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "peer/peer_messages.h"
#include "remote/attach_outcome.h"

namespace {

using namespace lumaportd;

void readAnswer(const PeerMessage& message, const brannic::Device& port) {
  const AttachOutcome outcome = readAttachReply(message, port);
  if (!outcome.device) {
    if (outcome.why.empty()) std::abort();
    return;
  }
  if (port.encryption() && !outcome.device->enc) std::abort();
  const std::optional<ShareId>& lent = outcome.device->share;
  if (lent && lent->busid != busIdOf(port.usbhub(), port.usbport())) std::abort();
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
  for (const brannic::Device& port : {plain, encrypted}) readAnswer(message, port);
  readOrRefuse(message, sharesFrom);
  readOrRefuse(message, moreShares);
  readOrRefuse(message, offerFrom);
  return 0;
}
