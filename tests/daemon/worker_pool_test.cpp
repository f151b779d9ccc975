// The worker pool: jobs off the loop, completions back on it, a bound on
// what may wait, and a stop that leaves nothing half done.
#include "work/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace lumaportd {
namespace {

TEST(WorkerPool, JobsRunOffTheLoopAndCompleteOnIt) {
  boost::asio::io_context io;
  WorkerPool pool(io, 2, 8);
  const std::thread::id loop = std::this_thread::get_id();
  std::thread::id worker, completion;
  ASSERT_TRUE(pool.submit([&] {
    worker = std::this_thread::get_id();
    return [&] { completion = std::this_thread::get_id(); };
  }));
  auto busy = boost::asio::make_work_guard(io);
  io.run_one();  // the completion, posted once the job is done
  EXPECT_NE(worker, loop);
  EXPECT_EQ(completion, loop);
  EXPECT_EQ(pool.pending(), 0u);
}

TEST(WorkerPool, RefusesJobsBeyondItsBound) {
  boost::asio::io_context io;
  WorkerPool pool(io, 1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto blocked = [released] {
    released.wait();
    return WorkerPool::Completion();
  };
  EXPECT_TRUE(pool.submit(blocked));
  EXPECT_TRUE(pool.submit(blocked));
  EXPECT_FALSE(pool.submit(blocked));
  release.set_value();
  pool.finishAll();
  EXPECT_TRUE(pool.submit(blocked));
}

TEST(WorkerPool, FinishAllWaitsForEveryJobAndRunsItsCompletion) {
  boost::asio::io_context io;
  WorkerPool pool(io, 2, 16);
  std::atomic<int> done{0};
  int completed = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++done;
      return [&] { ++completed; };
    }));
  }
  pool.finishAll();
  EXPECT_EQ(done, 10);
  EXPECT_EQ(completed, 10);
  io.poll();  // the completions posted meanwhile find nothing left to run
  EXPECT_EQ(completed, 10);
}

}  // namespace
}  // namespace lumaportd
