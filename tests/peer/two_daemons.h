// The fixture of the tests with two real daemons on loopback: a server that
// shares the fixture tree's device 1-1.2 and a client, both started, driven
// through lumaportc.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "peer_daemon.h"

namespace peer_test {

// The fixture tree's device 1-1.2 sits on hub usb1, port port1.2.
extern const std::string kBusid;

class TwoDaemonsTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Shares 1-1.2 as "office" with `encrypt` and `compress` ("y" or "n") and
  // `password`; returns the local device text.
  std::string share(const std::string& encrypt, const std::string& compress,
                    const std::string& password = "");
  // Adds the share's remote port on the client as exploring shows it.
  std::string addExplored();
  // Both fake kernels carried each other's bytes whole.
  void expectTrafficCarried(int port = 0);
  bool exported() const;
  bool attached(int port = 0) const;
  // Whether the client lists `device`, its one remote port, as connected. A
  // client that connects by key as it starts may do so before its watching
  // front-end is there to see the event.
  bool listedConnected(const std::string& device) const;

  PeerDaemon server{"server"};
  PeerDaemon client{"client"};
  const unsigned short sharePort = testing_process::freeTcpPort();
};

// The remote port, reached at 127.0.0.1:`port`, of the share that `shared`
// (local:1-1.2@...,flags) names.
std::string remoteOf(const std::string& shared, unsigned short port);
// The "disconnected <device>" that add answers.
std::string addedDevice(const ConsoleRun& added);

}  // namespace peer_test
