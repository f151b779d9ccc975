// One search for servers through Avahi: a service browser on every interface
// and protocol, a resolver per service seen, and a deadline that ends it.
#pragma once

#include <avahi-client/lookup.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "discovery/search_progress.h"

namespace lumaportd {

class AvahiSearch : public std::enable_shared_from_this<AvahiSearch> {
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
  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags flags, void* search);
  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags flags, void* search);
  void resolve(AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
               const char* domain);
  void resolved(AvahiServiceResolver* resolver, const std::string& host, unsigned short port);
  // Reports what is ready, and ends the search once nothing more can come.
  void settle();
  void report(const std::vector<SearchProgress::Found>& found);
  void release();

  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<AvahiServiceResolver*, std::string> resolving_;  // resolver -> server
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
