// A TCP port held by the test itself, listening like another program would,
// to see the daemon refuse to share on it.
#pragma once

namespace lumaportd::test {

class PortHolder {
 public:
  // Listens on `port` (a free one when 0) of 127.0.0.1 (`loopbackOnly`) or
  // of every address.
  explicit PortHolder(bool loopbackOnly, unsigned short port = 0);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

}  // namespace lumaportd::test
