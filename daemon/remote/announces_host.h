// Whether a daemon that announced itself on the network is the server a
// remote port was added with, by its host as typed: an address the
// announcement gave (an IPv6 link-local one with its %interface scope), the
// name it announced itself with, or that name in the .local domain. The
// texts are compared as they stand, without asking any resolver: a port
// added by another name, or by an address its announcement did not give,
// is not recognised.
#pragma once

#include <string>

#include "discovery/discovery.h"

namespace lumaportd {

bool announcesHost(const FoundServer& server, const std::string& host);

}  // namespace lumaportd
