/*
 * Turns a resolver's answer into text: the address is printed, the interface index becomes a name,
 * and dialableHost joins the two.
 */
#include "discovery/avahi_resolved_host.h"

#include <net/if.h>

#include "discovery/search_progress.h"

namespace lumaportd {

namespace {

std::string interfaceName(AvahiIfIndex interface) {
  char name[IF_NAMESIZE] = {};
  // An unspecified interface (-1), or one that has gone since, gives an empty name.
  return interface > 0 && ::if_indextoname(static_cast<unsigned>(interface), name) ? name : "";
}

}  // namespace

std::string resolvedHost(AvahiResolverEvent event, AvahiIfIndex interface,
                         const AvahiAddress* address) {
  if (event != AVAHI_RESOLVER_FOUND || address == nullptr) return "";
  char text[AVAHI_ADDRESS_STR_MAX];
  avahi_address_snprint(text, sizeof text, address);
  return dialableHost(text, interfaceName(interface));
}

}  // namespace lumaportd
