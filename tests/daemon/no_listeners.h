// Listeners that never hear anyone: for tests of the client side that have
// no callback ports.
#pragma once

#include <memory>
#include <string>

#include "peer/port_listener.h"

namespace lumaportd::test {

class NoListeners : public ListenerFactory {
 public:
  std::unique_ptr<PortListener> listen(const std::string&, unsigned short, Accepted) override {
    return std::make_unique<PortListener>();
  }
};

}  // namespace lumaportd::test
