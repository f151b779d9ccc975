// A server on loopback that lends one device ("1-1.2") as a sharing daemon
// would, for the tests of a client's link: the key exchange, "attached" to
// an attach (resumable when the client asks for it), and to a "resume" the
// answer the test chose. It can cut the connection that carries the
// device, as a network failure would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "datapath/data_session.h"
#include "peer/host_key.h"
#include "peer/peer_channel.h"
#include "peer/resume_secret.h"

namespace lumaportd::test {

class LendingServer {
 public:
  // How a "resume" is answered.
  enum class Resumes {
    kRefused,    // "unavailable": the client may try again
    kAnswered,   // "resumed": the session goes on over the new connection
    kForgotten,  // "no_session"
  };

  explicit LendingServer(boost::asio::io_context& io);
  ~LendingServer();
  LendingServer(const LendingServer&) = delete;
  LendingServer& operator=(const LendingServer&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  void answerResumes(Resumes answer) { resumes_ = answer; }
  // From now on an attach without a password is refused, as by a server
  // that forgot the client's key.
  void wantPasswords() { wantsPasswords_ = true; }
  // How many times a client asked to resume.
  int resumeTries() const { return resumeTries_; }
  // Closes the connection that carries the device without a word.
  void cut();

 private:
  void accept();
  void serve(std::shared_ptr<PeerChannel> channel);
  void attach(std::shared_ptr<PeerChannel> channel, const PeerMessage& request);
  void resume(std::shared_ptr<PeerChannel> channel, const PeerMessage& request);
  // Carries the device over the data connection `socket` from now on.
  void carry(int socket, const DataKeys& keys, bool resumable);
  void closePlain();

  boost::asio::ip::tcp::acceptor acceptor_;
  HostKey hostKey_{HostKey::Seed()};
  Resumes resumes_ = Resumes::kRefused;
  bool wantsPasswords_ = false;
  int resumeTries_ = 0;
  std::optional<ResumeSecret> secret_;
  std::unique_ptr<DataSession> session_;  // a resumable session's relay
  int plain_ = -1;                        // the data connection of one that is not
};

}  // namespace lumaportd::test
