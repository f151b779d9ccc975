/*
 * Implements the steps that tests with a server and a client daemon share. share() and
 * addExplored() run console commands and cut the device text out of the answer, which later
 * commands and event lines then use. The checks look at the files the two fake kernels keep, or
 * ask the client's console. Failed expectations here are recorded but do not stop the test.
 */
#include "two_daemons.h"

#include <filesystem>

#include "fake_traffic.h"

namespace peer_test {

using testing_process::readFile;

const std::string kBusid = "1-1.2";

// A fixture that must write files before the daemons start overrides this and calls it later, as
// RuleConnectTest does.
void TwoDaemonsTest::SetUp() {
  server.start();
  client.start();
}

std::string TwoDaemonsTest::share(const std::string& encrypt, const std::string& compress,
                                  const std::string& password) {
  std::vector<std::string> args{"share", std::to_string(sharePort), kBusid, "office",
                                encrypt, compress};
  // With no password the argument is left out, not passed as an empty one.
  if (!password.empty()) args.push_back(password);
  // A daemon that has just started answers its first share late on a busy
  // machine, the more so under the sanitizers.
  const ConsoleRun run = server.console(args, 3s);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("shared local:1-1.2@", 0), 0u) << run.out;
  // Drops the 7 characters of "shared " and the final newline: an answer of 28 characters gives a
  // device text of 20.
  return run.out.substr(std::string("shared ").size(), run.out.size() - 8);
}

std::string TwoDaemonsTest::addExplored() {
  const ConsoleRun explored =
      client.console({"explore", "127.0.0.1:" + std::to_string(server.explorePort())});
  EXPECT_EQ(explored.status, 0) << explored.err;
  EXPECT_EQ(explored.out.rfind("remote ", 0), 0u) << explored.out;
  // Expects a single share: the text runs to the last newline, so further lines would end up in
  // it.
  const std::string device = explored.out.substr(7, explored.out.size() - 8);
  EXPECT_EQ(client.console({"add", device}).status, 0);
  return device;
}

void TwoDaemonsTest::expectTrafficCarried(int port) {
  const std::string toDevice = server.kernelPath("received/" + kBusid);
  const std::string toHost = client.kernelPath("received/port" + std::to_string(port));
  // Waits on the sizes first, as the bytes arrive over time, and compares the contents once both
  // are complete.
  EXPECT_TRUE(testing_process::waitUntil([&] {
    return readFile(toDevice).size() == fake_kernel::hostPayload().size() &&
           readFile(toHost).size() == fake_kernel::devicePayload(kBusid).size();
  })) << "device got " << readFile(toDevice).size() << ", host got " << readFile(toHost).size();
  // EXPECT_TRUE on the comparison keeps the payloads themselves out of the failure message.
  EXPECT_TRUE(readFile(toDevice) == fake_kernel::hostPayload()) << "the device got other bytes";
  EXPECT_TRUE(readFile(toHost) == fake_kernel::devicePayload(kBusid)) << "the host got other bytes";
  EXPECT_EQ(readFile(client.kernelPath("attached/" + std::to_string(port))), "1 7 3\n");
}

// Looks once without waiting, so wait for the matching event first.
bool TwoDaemonsTest::exported() const {
  return std::filesystem::exists(server.kernelPath("exported/" + kBusid));
}

bool TwoDaemonsTest::attached(int port) const {
  return std::filesystem::exists(client.kernelPath("attached/" + std::to_string(port)));
}

// Compares the whole output, so a second remote port on the client would make this fail.
bool TwoDaemonsTest::listedConnected(const std::string& device) const {
  return testing_process::waitUntil(
      [&] { return client.console({"ls", "remote"}).out == "connected " + device + "\n"; }, 30s);
}

std::string remoteOf(const std::string& shared, unsigned short port) {
  const std::size_t flags = shared.find(',');
  return "remote:127.0.0.1:" + std::to_string(port) + "/usb1/port1.2" +
         (flags == std::string::npos ? "" : shared.substr(flags));
}

std::string addedDevice(const ConsoleRun& added) {
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out.rfind("disconnected remote:", 0), 0u) << added.out;
  // Cuts "disconnected " (13 characters) and the newline; "remote:" stays, being part of the
  // device text.
  return added.out.substr(13, added.out.size() - 14);
}

}  // namespace peer_test
