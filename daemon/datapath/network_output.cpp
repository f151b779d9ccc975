/*
 * Picks a session's output: slices when it neither compresses nor encrypts, an encoder as soon as
 * it does either.
 */
#include "datapath/network_output.h"

#include "datapath/encoded_output.h"
#include "datapath/sliced_output.h"

namespace lumaportd {

std::unique_ptr<NetworkOutput> NetworkOutput::forOptions(const RelayOptions& options) {
  if (options.compression == Compression::kNone && !options.encrypt) {
    return std::make_unique<SlicedOutput>();
  }
  return std::make_unique<EncodedOutput>(options);
}

}  // namespace lumaportd
