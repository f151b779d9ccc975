// libsodium must be initialised once before its random numbers and the
// fastest implementations of its primitives are used, from any thread.
#pragma once

namespace lumaportd {

// Initialises libsodium on first call. Throws std::runtime_error when it cannot.
void initSodium();

}  // namespace lumaportd
