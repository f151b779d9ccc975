#include "work/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

namespace lumaportd {

namespace {

constexpr int kWorkerNice = 10;

}  // namespace

WorkerPool::WorkerPool(boost::asio::io_context& io, std::size_t threads,
                       std::size_t maxPending)
    : io_(io), maxPending_(maxPending) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::submit(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() + running_ >= maxPending_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  // Workers yield to the event loop: a burst of hashing must not delay the
  // answers to front-ends and peers. Linux keeps a nice value per thread.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    Completion completion = job();
    job = nullptr;  // whatever the job captured goes now, on the worker
    lock.lock();
    --running_;
    if (completion) {
      completed_.push_back(std::move(completion));
      // The pool outlives every handler that runs: the daemon destroys the
      // loop's pending handlers with the loop, unrun, after the pool.
      boost::asio::post(io_, [this] { deliver(); });
    }
    finished_.notify_all();
  }
}

void WorkerPool::deliver() {
  std::vector<Completion> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(completed_);
  }
  for (Completion& completion : ready) completion();
}

void WorkerPool::finishAll() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
  }
  deliver();
}

std::size_t WorkerPool::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + running_;
}

}  // namespace lumaportd
