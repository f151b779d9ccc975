/*
 * Takes in servers that dial this daemon. For each connection calledBack() runs one chain: wrap
 * the socket in a channel, give it the gate's ticket, do the handshake, compare the key with the
 * pins, read one offer and pass the share to `offered_`. A step that fails closes the channel and
 * ends the chain.
 */
#include "remote/callback_ports.h"

#include "peer/peer_protocol.h"
#include "wire/protocol.h"

namespace lumaportd {

using boost::asio::ip::tcp;

CallbackPorts::CallbackPorts(ListenerFactory& listeners, KnownServers& known, Logger& logger,
                             Offered offered)
    : listeners_(listeners), known_(known), logger_(logger), offered_(std::move(offered)) {}

void CallbackPorts::listen(unsigned short port) {
  if (listening_.count(port) != 0) return;
  try {
    // The right-hand side is evaluated before the map entry is made, so a port that could not be
    // opened leaves no entry and a later call tries again.
    listening_[port] = listeners_.listen(
        "", port, [this, port](tcp::socket peer, ConnectionGate::Ticket ticket) {
          calledBack(port, std::move(peer), std::move(ticket));
        });
    logger_.notice("waiting for servers to dial in on TCP port " + std::to_string(port));
  } catch (const std::system_error& error) {
    logger_.error("cannot wait for servers on TCP port " + std::to_string(port) + ": " +
                  error.code().message());
  }
}

void CallbackPorts::calledBack(unsigned short port, tcp::socket peer,
                               ConnectionGate::Ticket ticket) {
  const std::string host = peerAddress(peer);
  auto channel = PeerChannel::create(std::move(peer), host);
  channel->logFaultsTo(logger_);
  channel->admit(std::move(ticket));
  // The server dialled, yet this daemon takes the client's part in the handshake. The captured
  // pointer keeps the channel alive while the handler waits.
  channel->handshakeAsClient([this, port, host, channel](const auto& error, const PublicKey& key) {
    if (error) return channel->close();
    // Only a port the user keeps pins its server: that is the taker's to do.
    const KnownServers::Verdict verdict = known_.compare(host, key);
    // Every outcome but a mismatch goes on; a mismatch ends the chain before an offer is read.
    if (verdict.outcome == KnownServers::Outcome::kMismatch) {
      logger_.error({"server key mismatch", host}, verdict.mismatch);
      return channel->close();
    }
    channel->receive([this, port, host, key, channel](const auto& error, const PeerMessage& offer) {
      PeerShare share;
      try {
        // Thrown so that a failed receive leaves by the same way as a bad offer, logged and closed
        // below.
        if (error) throw wire::DecodeError(error->text);
        if (messageType(offer) != peer::type::kOffer) throw wire::DecodeError("no offer");
        share = offerFrom(offer);
      } catch (const wire::DecodeError& failure) {
        logger_.info({"failed call-back", host},
                     "a server that dialled in from " + host + ": " + failure.what());
        return channel->close();
      }
      share.tcpPort = port;  // the port it reached us on names it here
      offered_(host, key, share, channel);
    });
  });
}

}  // namespace lumaportd
