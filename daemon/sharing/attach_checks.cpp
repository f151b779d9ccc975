#include "sharing/attach_checks.h"

#include "peer/peer_protocol.h"

namespace lumaportd {

bool AttachChecks::refusesOtherShare(const std::string& devname,
                                     const std::shared_ptr<PeerChannel>& channel,
                                     const std::optional<ShareId>& named) {
  if (!named) return false;
  if (!shares_.namesOtherShare(devname, named->busid, named->tcpPort)) return false;
  const unsigned short port = shares_.find(devname)->port();
  const std::string text = "the attach names " + cutText(named->busid, peer::kMaxEchoedText) +
                           " on TCP port " + std::to_string(named->tcpPort) + ", but this is " +
                           devname + " on TCP port " + std::to_string(port);
  logger_.notice({"attach names another share", channel->peer()},
                 "refused " + channel->peer() + ": " + text);
  channel->sendLast(errorMessage({peer::code::kProtocol, text, ""}));
  return true;
}

bool AttachChecks::refusesChangedPassword(const std::string& devname,
                                          const std::shared_ptr<PeerChannel>& channel,
                                          const std::string& provenHash) {
  std::optional<brannic::Device> device = shares_.find(devname);
  if (!device || !device->authorization() ||
      (!shares_.hashing(devname) && shares_.passwordHash(devname) == provenHash)) {
    return false;
  }
  logger_.notice(devname + ": refused " + channel->peer() +
                 ", whose password was changed while it was checked");
  channel->sendLast(errorMessage({peer::code::kPassword, "wrong password for " + devname, ""}));
  return true;
}

}  // namespace lumaportd
