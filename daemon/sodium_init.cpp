#include "sodium_init.h"

#include <sodium.h>

#include <stdexcept>

namespace lumaportd {

void initSodium() {
  // A function-local static: initialised once, and safely from several threads.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("cannot initialise libsodium");
}

}  // namespace lumaportd
