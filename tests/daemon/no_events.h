// Front-ends that hear nothing: for tests that read the log, not the events.
#pragma once

#include "control/event_sink.h"

namespace lumaportd::test {

class NoEvents : public EventSink {
 public:
  void send(ClientId, const wire::Message&) override {}
  void broadcast(const wire::Message&) override {}
};

}  // namespace lumaportd::test
