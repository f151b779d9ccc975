/*
 * Takes each connection through the server's side of the key exchange and lets its first message
 * decide: an attach starts a new session, a resume continues the last one. After a successful
 * attach the raw socket leaves its channel and becomes the data connection, held as a bare
 * descriptor or inside a DataSession. The secret and the session outlive that connection, which is
 * what lets a later one resume. All of it happens in handlers on the caller's io_context, so
 * nothing is answered unless the test runs the loop.
 */
#include "lending_server.h"

#include <unistd.h>

#include <chrono>

#include "peer/data_keys.h"
#include "peer/peer_messages.h"
#include "peer/peer_protocol.h"

namespace lumaportd::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr const char* kBusId = "1-1.2";

}  // namespace

LendingServer::LendingServer(asio::io_context& io) : acceptor_(io) {
  acceptor_.open(tcp::v4());
  // Port 0 lets the system pick a free one, which port() then reports.
  acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
  acceptor_.listen();
  accept();
}

LendingServer::~LendingServer() { closePlain(); }

void LendingServer::accept() {
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket peer) {
    // Destroying the acceptor ends the wait with an error; returning at once keeps the handler
    // from touching a server that is gone.
    if (error) return;
    serve(PeerChannel::create(std::move(peer), "127.0.0.1"));
    accept();
  });
}

void LendingServer::serve(std::shared_ptr<PeerChannel> channel) {
  // No member holds the channel, so the handlers' copies of the pointer keep it alive.
  channel->handshakeAsServer(hostKey_, [this, channel](const auto& error) {
    if (error) return;
    channel->receive([this, channel](const auto& error, const PeerMessage& request) {
      if (error) return;
      if (messageType(request) == peer::type::kResume) return resume(channel, request);
      attach(channel, request);
    });
  });
}

void LendingServer::attach(std::shared_ptr<PeerChannel> channel, const PeerMessage& request) {
  const AttachRequest asked = attachFrom(request);
  if (wantsPasswords_ && !asked.password) {
    return channel->sendLast(errorMessage({peer::code::kPassword, "a password is needed", ""}));
  }
  AttachedDevice device;
  device.busnum = 1;
  device.devnum = 2;
  device.speed = 3;
  device.share = ShareId{kBusId, port()};
  // A new attach ends the right to resume the session before it.
  secret_.reset();
  if (asked.resumable) {
    secret_ = ResumeSecret::forServer(channel->sessionKeys());
    device.session = secret_->id();
  }
  // The socket is released only once the answer has been sent through the channel.
  channel->send(attachedMessage(device), [this, channel, resumable = asked.resumable](
                                             const auto& error) {
    if (error) return;
    carry(channel->releaseSocket(), deriveDataKeys(channel->sessionKeys()), resumable);
  });
}

void LendingServer::resume(std::shared_ptr<PeerChannel> channel, const PeerMessage& request) {
  // Counted before the answer is chosen, so refused tries count too.
  ++resumeTries_;
  const ResumeRequest asked = resumeFrom(request);
  if (resumes_ == Resumes::kRefused) {
    return channel->sendLast(
        errorMessage({peer::code::kUnavailable, std::string(kBusId) + " is not ready", ""}));
  }
  if (resumes_ == Resumes::kForgotten || !session_ ||
      !secret_->isClientProof(asked.proof, channel->transcript())) {
    return channel->sendLast(errorMessage(
        {peer::code::kNoSession, std::string("no session of ") + kBusId + " to resume", ""}));
  }
  // Detached first, so that the count sent to the client can no longer grow; the client's own
  // count goes to resume() below.
  const std::uint64_t received = session_->detach();
  channel->send(resumedMessage({received, secret_->serverProof(channel->transcript())}),
                [this, channel, asked](const auto& error) {
                  if (error) return;
                  session_->resume(channel->releaseSocket(),
                                   deriveDataKeys(channel->sessionKeys()), asked.received);
                });
}

void LendingServer::carry(int socket, const DataKeys& keys, bool resumable) {
  // One device connection at a time: a new one replaces whichever kind came before.
  closePlain();
  session_.reset();
  if (!resumable) {
    plain_ = socket;
    return;
  }
  DataPlan plan;
  plan.resumable = true;
  // The device's end of the session is never read: the client's traffic
  // waits in it.
  session_ = std::make_unique<DataSession>(
      socket, std::chrono::seconds(60), keys, RelayRole::kServer, plan,
      ResumableRelay::Handlers{[](const std::string&) {}, [](const std::string&) {}});
}

void LendingServer::cut() {
  closePlain();
  // The session object stays, so a later resume can pick it up.
  if (session_) session_->detach();
}

void LendingServer::closePlain() {
  if (plain_ >= 0) ::close(plain_);
  // Marks it closed, so that a second call does not close a descriptor number in use elsewhere by
  // then.
  plain_ = -1;
}

}  // namespace lumaportd::test
