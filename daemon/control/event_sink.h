// Where the request dispatcher sends its events: to the front-end that asked,
// or to every front-end that has completed its hello.
#pragma once

#include <cstdint>

#include "wire/frame.h"

namespace lumaportd {

using ClientId = std::uint64_t;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send(ClientId client, const wire::Message& event) = 0;
  virtual void broadcast(const wire::Message& event) = 0;
};

}  // namespace lumaportd
