// What one direction of a relay does to its bytes between reading and
// writing them: frame them for the network, or unframe them for the kernel.
#pragma once

#include <cstddef>

#include "datapath/write_queue.h"

namespace lumaportd {

class ByteTransform {
 public:
  virtual ~ByteTransform() = default;
  // Turns a prefix of the `size` bytes at `in` into output queued on `out`
  // and returns its length; 0 when it needs more input or more room in `out`.
  // May change the bytes it takes (decrypting in place). Throws RelayError on
  // input that cannot be decoded.
  virtual size_t step(unsigned char* in, size_t size, WriteQueue& out) = 0;
};

}  // namespace lumaportd
