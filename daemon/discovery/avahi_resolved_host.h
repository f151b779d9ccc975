// The host to dial for what a service resolver of avahi reports.
#pragma once

#include <avahi-client/lookup.h>

#include <string>

namespace lumaportd {

// The address found, with its interface where it needs one (see
// dialableHost); empty when the resolver found nothing.
std::string resolvedHost(AvahiResolverEvent event, AvahiIfIndex interface,
                         const AvahiAddress* address);

}  // namespace lumaportd
