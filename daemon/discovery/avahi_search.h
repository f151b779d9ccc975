// One search for servers through Avahi: a browse (see AvahiBrowse), a lookup
// for each server seen, and a deadline that ends it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/avahi_browse.h"
#include "discovery/discovery.h"
#include "discovery/search_progress.h"

namespace lumaportd {

class AvahiSearch final : public std::enable_shared_from_this<AvahiSearch>,
                    private AvahiBrowse::Listener {
 public:
  AvahiSearch(boost::asio::io_context& io, Discovery::FoundHandler onFound,
              Discovery::DoneHandler onDone);
  // Frees what Avahi holds for the search without calling onDone; the
  // client must still exist.
  ~AvahiSearch();
  AvahiSearch(const AvahiSearch&) = delete;
  AvahiSearch& operator=(const AvahiSearch&) = delete;

  // Starts browsing through `client`, which must be running; the search
  // ends by itself once the network has answered, or after `limit`.
  void start(AvahiClient* client, std::chrono::milliseconds limit);
  // Ends the search now and calls onDone with `error` (empty: ran its course).
  void finish(const std::string& error);
  bool finished() const { return finished_; }

 private:
  void appeared(AvahiIfIndex interface, AvahiProtocol protocol, const std::string& name,
                const std::string& domain) override;
  void disappeared(const std::string&, const std::string&) override {}
  void allForNow() override;
  void failed(const std::string& why) override;
  void resolved(const std::string& server, const std::string& host, unsigned short port) override;
  // Reports what is ready, and ends the search once nothing more can come.
  void settle();
  void report(const std::vector<SearchProgress::Found>& found);

  AvahiBrowse browse_{*this};
  // What each server announces: its name and explore port.
  std::map<std::string, std::string> names_;
  std::map<std::string, unsigned short> ports_;
  SearchProgress progress_;
  boost::asio::steady_timer deadline_;
  Discovery::FoundHandler onFound_;
  Discovery::DoneHandler onDone_;
  bool finished_ = false;
};

}  // namespace lumaportd
