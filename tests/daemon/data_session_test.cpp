/*
 * Joins two data sessions, one in each relay role, over loopback TCP and plays the kernel at both
 * ends by using their kernel sockets directly. Detaching yields the count of bytes received, which
 * the other side needs to resume on a new connection. The recorded relay events show the pause and
 * the end.
 */
#include "datapath/data_session.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "relay_events.h"
#include "stream_sockets.h"

namespace lumaportd {
namespace {

using namespace std::chrono_literals;

DataPlan resumablePlan() {
  DataPlan plan;
  plan.resumable = true;
  plan.encrypt = true;
  plan.kernelTls = true;  // a resumable session keeps its relay all the same
  plan.compression = Compression::kLz4;
  return plan;
}

// What the owners do: a session goes on over a new connection, and ends.
TEST(DataSessionTest, ResumableSessionsGoOnOverANewConnectionAndEnd) {
  test::StreamPair network = test::tcpLoopbackPair();
  // The recorders are declared before the sessions that use their handlers, so they are destroyed
  // after them.
  test::RelayEvents server;
  test::RelayEvents client;
  DataSession sharing(network.releaseA(), 60s, DataKeys{}, RelayRole::kServer, resumablePlan(),
                      server.handlers());
  DataSession attached(network.releaseB(), 60s, DataKeys{}, RelayRole::kClient, resumablePlan(),
                       client.handlers());
  EXPECT_EQ(sharing.description(), "resumable relay (lz4, encrypted)");
  EXPECT_TRUE(sharing.resumable());
  ASSERT_TRUE(test::writeAll(sharing.kernelSocket(), "OP_REP_IMPORT"));
  EXPECT_EQ(test::readExactly(attached.kernelSocket(), 13), "OP_REP_IMPORT");

  const std::uint64_t serverReceived = sharing.detach();
  // The client's relay notices the closed connection by itself.
  EXPECT_EQ(client.wait(1).at(0).rfind("paused: ", 0), 0u);
  const std::uint64_t clientReceived = attached.detach();
  EXPECT_EQ(clientReceived, 13u);
  // Written while no connection exists; it must come out at the other end after the resume.
  ASSERT_TRUE(test::writeAll(attached.kernelSocket(), "CMD_SUBMIT"));
  test::StreamPair fresh = test::tcpLoopbackPair();
  // All 13 bytes sent by the server had reached the client, so nothing is left to send again.
  EXPECT_EQ(sharing.resume(fresh.releaseA(), DataKeys{}, clientReceived).bytes, 0u);
  attached.resume(fresh.releaseB(), DataKeys{}, serverReceived);
  EXPECT_EQ(test::readExactly(sharing.kernelSocket(), 10), "CMD_SUBMIT");

  sharing.end();
  EXPECT_EQ(server.wait(1), std::vector<std::string>{"ended: stopped"});
  const std::vector<std::string> reports = client.wait(2);
  // The first report is the pause from the detach, the second the end.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "ended: the peer ended the session");
}

TEST(DataSessionTest, OnlyAResumablePlanMakesAResumableSession) {
  test::StreamPair network = test::tcpLoopbackPair();
  DataPlan plain;
  plain.compression = Compression::kLz4;
  test::RelayEvents reports;
  DataSession session(network.releaseA(), 60s, DataKeys{}, RelayRole::kServer, plain,
                      reports.handlers());
  EXPECT_EQ(session.description(), "relay (lz4)");
  EXPECT_FALSE(session.resumable());
  // Without a resumable plan, detaching is a misuse and throws.
  EXPECT_THROW(session.detach(), std::logic_error);
}

}  // namespace
}  // namespace lumaportd
