/*
 * Hands texts from the loop to a writer thread through next_, with mutex_ guarding it, the flags
 * and waiting_. write() sets pending_ and wakes run(), which takes the text and the callbacks
 * together, writes without the lock, and then posts the callbacks to the loop.
 */
#include "state/state_writer.h"

#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>

#include "state/atomic_file.h"

namespace lumaportd {

StateWriter::StateWriter(boost::asio::io_context& io, std::string path)
    : io_(io), path_(std::move(path)), thread_([this] { run(); }) {}

StateWriter::~StateWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StateWriter::write(std::string text, Done done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = std::move(text);
    pending_ = true;
    // Callbacks add up while texts replace each other: two writes that wait together store only
    // the second text, yet both are told of its result.
    if (done) waiting_.push_back(std::move(done));
  }
  wake_.notify_one();
}

void StateWriter::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait(lock, [this] { return !pending_ && !writing_; });
}

void StateWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || pending_; });
    if (!pending_) return;  // stopping, with nothing left to write
    std::string text = std::move(next_);
    std::vector<Done> told = std::move(waiting_);
    waiting_.clear();
    // Both flags change under one lock, so flush() never sees a gap between waiting and writing.
    pending_ = false;
    writing_ = true;
    lock.unlock();
    std::string error;
    spare_.release();
    try {
      replaceFile(path_, text);
    } catch (const std::system_error& failure) {
      error = failure.what();
    }
    spare_.restore();
    for (Done& done : told) {
      boost::asio::post(io_, [done = std::move(done), error] { done(error); });
    }
    lock.lock();
    writing_ = false;
    written_.notify_all();
  }
}

}  // namespace lumaportd
