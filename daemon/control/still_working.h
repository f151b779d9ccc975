// Keeps a front-end that asked for something slow (a search for servers, an
// exploration) hearing from the daemon until the answer is there.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "control/event_sink.h"

namespace lumaportd {

// Sends `client` the message `what` every 50 ms until end(): a front-end that
// waits for silence (the console's 100 ms) must not take the quiet moments
// of a slow answer for its end. Made with make_shared; start() once.
class StillWorking : public std::enable_shared_from_this<StillWorking> {
 public:
  StillWorking(boost::asio::io_context& io, ClientId client, EventSink& sink, std::string what);

  void start();
  void end();

 private:
  boost::asio::steady_timer timer_;
  ClientId client_;
  EventSink& sink_;
  std::string what_;
  bool ended_ = false;
};

}  // namespace lumaportd
