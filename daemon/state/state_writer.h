// Writes the state file on a thread of its own, so that the event loop never
// waits for the disk. Writes keep their order, and the newest state wins: a
// write asked for while another is on its way replaces any that still waits.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "spare_descriptor.h"

namespace lumaportd {

class StateWriter {
 public:
  // Called on the loop once the text is on disk (`error` empty) or could
  // not be written.
  using Done = std::function<void(const std::string& error)>;

  StateWriter(boost::asio::io_context& io, std::string path);
  // Writes what is still waiting, then ends the thread.
  ~StateWriter();

  // Writes `text` as the whole file (see replaceFile).
  void write(std::string text, Done done);
  // Waits until everything asked for so far is written.
  void flush();

 private:
  void run();

  boost::asio::io_context& io_;
  const std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::string next_;
  std::vector<Done> waiting_;  // told when next_ is written
  bool pending_ = false;       // next_ waits to be written
  bool writing_ = false;
  bool stopping_ = false;
  // Given up just before each write and taken back after, on the writer's
  // thread: room for the state file when the process is at its limit of files.
  SpareDescriptor spare_;
  std::thread thread_;
};

}  // namespace lumaportd
