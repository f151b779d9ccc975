// Why a relay cannot go on: a socket failed, or the peer sent frames that do
// not decode. The text is what the relay reports as the session's end.
#pragma once

#include <stdexcept>

namespace lumaportd {

struct RelayError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace lumaportd
