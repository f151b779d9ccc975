// A reverse share's dialling out to the host that waits for it: resolves
// and reaches the host, answers the hello as the side that shares, and hands
// the connection on. After each failure or ended session it waits the
// back-off's time; a connection that carried a session resets the back-off.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>

#include "logger.h"
#include "peer/host_key.h"
#include "peer/peer_channel.h"
#include "work/backoff.h"

namespace lumaportd {

class ReverseDialer : public std::enable_shared_from_this<ReverseDialer> {
 public:
  struct Parts {
    boost::asio::io_context& io;
    const HostKey& hostKey;
    Logger& logger;
    std::string devname;
    // A connection whose handshake is done.
    std::function<void(std::shared_ptr<PeerChannel>)> reached;
    // The wait is over: the share may dial again, if nobody holds it.
    std::function<void()> due;
  };

  static std::shared_ptr<ReverseDialer> create(Parts parts);
  ~ReverseDialer();

  // Dials `host` on `port`; a try still under way is dropped.
  void dial(const std::string& host, unsigned short port);
  // Logs why the last try or session ended and waits before the next.
  void redial(const std::string& why);
  // A session was carried: the next wait is short again.
  void carried() { backoff_.reset(); }

 private:
  explicit ReverseDialer(Parts parts);
  // Runs `step` only while this dialler lives and `attempt` is its latest try.
  template <typename Step>
  auto guarded(std::uint64_t attempt, Step step);

  Parts parts_;
  boost::asio::steady_timer timer_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  Backoff backoff_;
  std::uint64_t attempt_ = 0;
};

}  // namespace lumaportd
