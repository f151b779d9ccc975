// The state file's writer thread: the newest text wins, nothing asked for is
// lost by a flush, and a failure is reported on the loop.
#include "state/state_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/atomic_file.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

TEST(StateWriter, TheNewestTextIsOnDiskAfterAFlush) {
  test::TempDir dir;
  boost::asio::io_context io;
  const std::string path = dir.file("state.json");
  StateWriter writer(io, path);
  std::vector<std::string> errors;
  for (int i = 0; i < 50; ++i) {
    writer.write("state " + std::to_string(i), [&errors](const std::string& error) {
      errors.push_back(error);
    });
  }
  writer.flush();
  EXPECT_EQ(readWholeFile(path), std::optional<std::string>("state 49"));
  io.poll();
  EXPECT_EQ(errors, std::vector<std::string>(50, ""));
}

TEST(StateWriter, AFailureIsReportedOnTheLoop) {
  test::TempDir dir;
  boost::asio::io_context io;
  replaceFile(dir.file("file"), "not a directory");
  StateWriter writer(io, dir.file("file") + "/state.json");
  std::string error;
  writer.write("state", [&error](const std::string& text) { error = text; });
  writer.flush();
  io.poll();
  EXPECT_NE(error, "");
}

TEST(StateWriter, WritesWhatWaitsBeforeItEnds) {
  test::TempDir dir;
  boost::asio::io_context io;
  const std::string path = dir.file("state.json");
  {
    StateWriter writer(io, path);
    writer.write("last words", nullptr);
  }
  EXPECT_EQ(readWholeFile(path), std::optional<std::string>("last words"));
}

}  // namespace
}  // namespace lumaportd
