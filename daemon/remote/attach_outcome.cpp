/*
 * Sorts the server's reply to an attach into a device to import or a refusal with its reason.
 * readAttachReply() goes by the message type: an error is sorted by its code, an attached message
 * is decoded and then held against what the port asked for, and other types are refused. `final`
 * tells refusals worth another try from those that are not.
 */
#include "remote/attach_outcome.h"

#include "peer/peer_protocol.h"

namespace lumaportd {

namespace {

AttachOutcome refused(const std::string& name, const std::string& why, bool final) {
  AttachOutcome outcome;
  outcome.why = "cannot connect to " + name + ": " + why;
  outcome.final = final;
  return outcome;
}

}  // namespace

std::optional<ShareId> shareOf(const brannic::Device& port) {
  const std::string busid = busIdOf(port.usbhub(), port.usbport());
  if (busid.empty()) return std::nullopt;
  return ShareId{busid, port.port()};
}

AttachOutcome readAttachReply(const PeerMessage& reply, const brannic::Device& port,
                              bool byKeyAlone) {
  const std::string name = port.asString(false);
  try {
    const std::string type = messageType(reply);
    if (type == peer::type::kError) {
      const PeerFailure failure = errorFrom(reply);
      if (failure.code == peer::code::kDropped) {
        // Its user let the device go: only this side's user takes it back.
        AttachOutcome outcome;
        outcome.why = "the connection to " + name + " was dropped by the server";
        outcome.final = true;
        return outcome;
      }
      // Has to come before the general case below, which makes a password refusal final.
      if (failure.code == peer::code::kPassword && byKeyAlone) {
        // Not final: the port waits for its password rather than giving up.
        AttachOutcome outcome =
            refused(name, "the server no longer remembers this daemon's key; the password is "
                          "needed again",
                    false);
        outcome.keyForgotten = true;
        return outcome;
      }
      // Only a refused password is final here; a busy device, for one, may be free later.
      AttachOutcome outcome = refused(name, failure.text, failure.code == peer::code::kPassword);
      if (failure.code == peer::code::kBusy) outcome.sharedWith = failure.sharedWith;
      return outcome;
    }
    if (type != peer::type::kAttached) {
      return refused(name, "an unexpected '" + cutText(type, peer::kMaxEchoedText) + "' message",
                     false);
    }
    AttachOutcome outcome;
    outcome.device = attachedFrom(reply);
    const std::optional<ShareId> expected = shareOf(port);
    const std::optional<ShareId>& lent = outcome.device->share;
    // Compared only when both sides name a share: a port for 1-2 answered with 1-3 is refused, one
    // answered without a share passes.
    if (expected && lent && lent->busid != expected->busid) {
      // The TCP port is not compared: a forwarded port may differ from the share's own.
      return refused(name,
                     "the server lent " + cutText(lent->busid, peer::kMaxEchoedText) +
                         " instead of " + expected->busid,
                     true);
    }
    // refused() builds a fresh outcome without a device, so the one already decoded is not handed
    // on.
    if (port.encryption() && !outcome.device->enc) {
      return refused(name, "the server would carry it without encryption", true);
    }
    return outcome;
  } catch (const wire::DecodeError& bad) {
    // A reply that cannot be decoded is not final, so the port may try again.
    return refused(name, std::string("the server sent a bad message: ") + bad.what(), false);
  }
}

}  // namespace lumaportd
