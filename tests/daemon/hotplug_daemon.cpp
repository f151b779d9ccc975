/*
 * Runs the daemon's loop on a thread of its own while the test's thread changes the tree and
 * injects events. start() has to come first: it creates the daemon, whose factory call sets the
 * source pointer that inject() uses. stop() posts the shutdown to the loop and joins the thread;
 * without a running loop it does nothing, so the destructor may call it again.
 */
#include "hotplug_daemon.h"

#include <boost/asio/post.hpp>

namespace lumaportd::test {

HotplugDaemon::~HotplugDaemon() { stop(); }

void HotplugDaemon::start(const std::function<void(Options&)>& configure) {
  Options options;
  options.socketPath = dir_.file("lumaportd.sock");
  options.sysfsRoot = tree_.root();
  options.stateFile = state_;
  options.rulesDir = dir_.file("rules");
  options.listenPort = 0;  // nothing to announce on this machine's network
  if (configure) configure(options);
  daemon_ = std::make_unique<Daemon>(options, logger_,
                                     [this](boost::asio::io_context& io, Logger&) {
                                       auto source = std::make_unique<FakeUeventSource>(io);
                                       uevents_ = source.get();
                                       return source;
                                     });
  daemon_->start();
  loop_ = std::thread([this] { daemon_->run(); });
}

void HotplugDaemon::stop() {
  if (!loop_.joinable()) return;
  boost::asio::post(daemon_->io(), [this] { daemon_->shutdown(); });
  loop_.join();
}

std::unique_ptr<WireClient> HotplugDaemon::connect() {
  auto client = std::make_unique<WireClient>(dir_.file("lumaportd.sock"));
  client->sendHello();
  client->exchange({});  // the hello has been taken in: broadcasts reach this client
  return client;
}

std::string HotplugDaemon::log() {
  // The loop's thread may be appending a line, so the text is copied under the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

}  // namespace lumaportd::test
