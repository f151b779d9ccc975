// A front-end reduced to the wire: a raw unix socket and the frame codec, so
// that tests see exactly the events the daemon sends and can send what no
// library would (garbage, oversized frames, no hello).
#pragma once

#include <string>
#include <vector>

#include "wire/frame.h"

namespace lumaportd::test {

class WireClient {
 public:
  // Connects and reads the daemon's hello (see daemonHello()). Throws when
  // the socket cannot be reached.
  explicit WireClient(const std::string& socketPath);
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  const wire::Message& daemonHello() const { return daemonHello_; }

  void sendHello();
  void send(const wire::Message& request);
  void sendRaw(const std::string& bytes);
  // The next event; throws when the connection ends or nothing comes for
  // several seconds (a hung daemon, not a measured time).
  wire::Message next();
  // Sends `requests` and then get_version, and gives every event that came
  // before the version's answer: exactly what the requests caused.
  std::vector<wire::Message> exchange(const std::vector<wire::Message>& requests);
  // Whether the daemon closes the connection (pending events are skipped).
  bool closedByDaemon();

 private:
  bool readMore();

  int fd_ = -1;
  wire::FrameDecoder decoder_;
  wire::Message daemonHello_;
};

// A request or event with only a type, and helpers for the usual members.
wire::Message message(const char* type);

}  // namespace lumaportd::test
