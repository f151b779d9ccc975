// Avahi's main loop abstraction served by the daemon's own io_context, so
// that every Avahi callback runs on the daemon's one thread, without locks.
#pragma once

#include <avahi-common/watch.h>

#include <boost/asio/io_context.hpp>

namespace lumaportd {

class AsioAvahiPoll {
 public:
  explicit AsioAvahiPoll(boost::asio::io_context& io);
  AsioAvahiPoll(const AsioAvahiPoll&) = delete;
  AsioAvahiPoll& operator=(const AsioAvahiPoll&) = delete;

  // For avahi_client_new(); every watch and timeout made through it must be
  // freed (by freeing the client) before this object goes.
  const AvahiPoll* api() const { return &api_; }

 private:
  AvahiPoll api_;
};

}  // namespace lumaportd
