// Key material that wipes itself: every copy is overwritten with zeros when it
// goes away, so that keys of ended sessions do not linger in freed memory.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace lumaportd {

template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { sodium_memzero(bytes_.data(), N); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<unsigned char, N> bytes_{};
};

// Overwrites a text that held a secret (a key file's content) before it is freed.
inline void wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }

// A password handed from one holder to the next without copies: one buffer,
// wiped when the last holder lets go. (Moving a short std::string leaves its
// characters behind in the source, so passwords are never moved.)
using SecretText = std::shared_ptr<const std::string>;

// Takes `text` into a SecretText and wipes `text`.
inline SecretText keepSecret(std::string& text) {
  SecretText kept(new std::string(text), [](const std::string* held) {
    wipe(const_cast<std::string&>(*held));
    delete held;
  });
  wipe(text);
  return kept;
}

}  // namespace lumaportd
