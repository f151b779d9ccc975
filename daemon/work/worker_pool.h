// A few threads for work too slow for the event loop, such as password
// hashing: a job runs on a worker and its completion runs back on the loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace lumaportd {

class WorkerPool {
 public:
  // What a job gives back: the part of its work that belongs on the loop.
  using Completion = std::function<void()>;
  using Job = std::function<Completion()>;

  // `threads` workers; at most `maxPending` jobs queued or running.
  WorkerPool(boost::asio::io_context& io, std::size_t threads, std::size_t maxPending);
  // Lets the running jobs finish, drops the queued ones and their completions.
  ~WorkerPool();

  // Queues `job`; false, with nothing queued, when the pool is full. The
  // job's completion is posted to the loop.
  bool submit(Job job);
  // Waits for every job submitted so far and runs the completions not yet
  // run, on the calling thread (the loop's). For a stop or reload that must
  // not leave work half done.
  void finishAll();
  // Jobs queued or running.
  std::size_t pending() const;

 private:
  void work();
  void deliver();

  boost::asio::io_context& io_;
  const std::size_t maxPending_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;      // a job was queued, or the pool stops
  std::condition_variable finished_;  // a job finished
  std::deque<Job> queue_;
  std::vector<Completion> completed_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumaportd
