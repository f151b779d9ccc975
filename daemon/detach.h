// Leaving the terminal: after a successful start the daemon forks, the parent
// exits 0, and the child runs in its own session with / as its directory.
#pragma once

#include <boost/asio/io_context.hpp>

namespace lumaportd {

// Detaches the calling process; the io_context's descriptors survive the
// fork. Throws std::system_error when fork fails.
void detach(boost::asio::io_context& io);

}  // namespace lumaportd
