/*
 * Runs one time-limited search on top of Avahi's callbacks. A sighting that progress_ finds worth
 * resolving starts a lookup; each lookup's end leads to settle(), which reports what is ready and
 * may finish. Deadline, failure and completion all meet in finish(), where the first call wins.
 */
#include "discovery/avahi_search.h"

#include <utility>

namespace lumaportd {

AvahiSearch::AvahiSearch(boost::asio::io_context& io, Discovery::FoundHandler onFound,
                         Discovery::DoneHandler onDone)
    : deadline_(io), onFound_(std::move(onFound)), onDone_(std::move(onDone)) {}

AvahiSearch::~AvahiSearch() = default;

void AvahiSearch::start(AvahiClient* client, std::chrono::milliseconds limit) {
  std::string error;
  if (!browse_.start(client, error)) {
    // Told from the loop, as the caller of browse() must not hear of it.
    error = "cannot search for servers: " + error;
    limit = std::chrono::milliseconds::zero();
  }
  deadline_.expires_after(limit);
  // Held weakly, so a pending timer does not keep a dropped search alive. Without a start error, a
  // timeout passes an empty string: a normal end.
  deadline_.async_wait([weak = weak_from_this(), error](const boost::system::error_code& ended) {
    auto search = weak.lock();
    if (!ended && search) search->finish(error);
  });
}

void AvahiSearch::finish(const std::string& error) {
  if (finished_) return;
  finished_ = true;
  deadline_.cancel();
  browse_.stop();
  // Also lets out servers known only by IPv6 that were still waiting for an IPv4 address.
  report(progress_.take(true));
  // Moved to a local, since the handler may call browse(), which drops finished searches, this one
  // included.
  Discovery::DoneHandler done = std::move(onDone_);
  done(error);
}

void AvahiSearch::appeared(AvahiIfIndex interface, AvahiProtocol protocol,
                           const std::string& name, const std::string& domain) {
  const std::string server = name + "." + domain;
  if (!progress_.seen(server)) return;
  names_[server] = name;
  if (!browse_.resolve(interface, protocol, name, domain, server)) {
    // A refused lookup never calls resolved(), so it is closed here; otherwise complete() would
    // keep waiting for it.
    progress_.resolved(server, "");
    settle();
  }
}

void AvahiSearch::allForNow() {
  progress_.allForNow();
  settle();
}

void AvahiSearch::failed(const std::string& why) { finish("searching for servers failed: " + why); }

void AvahiSearch::resolved(const std::string& server, const std::string& host,
                           unsigned short port) {
  if (!host.empty()) ports_[server] = port;
  progress_.resolved(server, host);
  settle();
}

void AvahiSearch::settle() {
  report(progress_.take());
  if (progress_.complete()) finish("");
}

void AvahiSearch::report(const std::vector<SearchProgress::Found>& found) {
  for (const SearchProgress::Found& server : found) {
    onFound_({server.host, names_[server.server], ports_[server.server]});
  }
}

}  // namespace lumaportd
