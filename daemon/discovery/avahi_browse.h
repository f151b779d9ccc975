// Avahi's side of looking for servers, for a search and a watch alike: a
// service browser for lumaport's announcements on every interface and
// protocol, and a service resolver for each sighting its owner asks about.
// What Avahi reports goes to the owner, as its Listener; the browse frees
// all it holds when it stops or goes.
#pragma once

#include <avahi-client/lookup.h>

#include <map>
#include <string>

namespace lumaportd {

class AvahiBrowse {
 public:
  class Listener {
   public:
    // A server's service was seen on `interface` and `protocol` (other
    // daemons' only: this one's own announcement is left out).
    virtual void appeared(AvahiIfIndex interface, AvahiProtocol protocol,
                          const std::string& name, const std::string& domain) = 0;
    virtual void disappeared(const std::string& name, const std::string& domain) = 0;
    // Avahi has reported everything it knew when the browse started.
    virtual void allForNow() = 0;
    // The browse failed, for `why`.
    virtual void failed(const std::string& why) = 0;
    // The lookup that resolve() started for `server` ended: at `host` and
    // `port`, or with an empty `host` when it found nothing.
    virtual void resolved(const std::string& server, const std::string& host,
                          unsigned short port) = 0;

   protected:
    ~Listener() = default;
  };

  explicit AvahiBrowse(Listener& listener) : listener_(listener) {}
  // The client must still exist.
  ~AvahiBrowse() { stop(); }
  AvahiBrowse(const AvahiBrowse&) = delete;
  AvahiBrowse& operator=(const AvahiBrowse&) = delete;

  // Starts browsing through `client`, which must be running. False, with
  // Avahi's reason in `error`, when it refuses.
  bool start(AvahiClient* client, std::string& error);
  // Looks `name` up where it was seen, as `server`; each sighting resolves
  // to an address of its own protocol, one reachable through that
  // interface. False when Avahi refuses: resolved() then never comes.
  bool resolve(AvahiIfIndex interface, AvahiProtocol protocol, const std::string& name,
               const std::string& domain, const std::string& server);
  // Whether a lookup for `server` is on its way.
  bool resolving(const std::string& server) const;
  // Frees the browser and every lookup; nothing more is reported.
  void stop();

 private:
  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags flags, void* browse);
  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags flags, void* browse);

  Listener& listener_;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<AvahiServiceResolver*, std::string> resolving_;  // resolver -> server
};

}  // namespace lumaportd
