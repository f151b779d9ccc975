// Whole streams of relay frames for tests (plain bytes through an encoder or
// frames through a decoder, as a relay feeds them), and the relay's modes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "datapath/frame_decoder.h"
#include "datapath/frame_encoder.h"

namespace lumaportd::test {

// The frames for `plain`, cut into blocks of at most kMaxBlockBytes.
std::string encodeFrames(FrameEncoder& encoder, std::string plain);
// The plain bytes of the whole frames at the start of `frames`; `used` says
// how many bytes of `frames` those were. Throws RelayError like the decoder.
std::string decodeFrames(FrameDecoder& decoder, std::string frames, size_t* used = nullptr);
// A frame header as doc/data_relay.md describes it.
std::string frameHeader(unsigned type, size_t length);

// Every way a relay can treat the bytes, for tests to run through.
struct RelayMode {
  Compression compression;
  bool encrypt;
};
extern const RelayMode kEveryRelayMode[6];
// "Lz4Sealed", "NoneOpen", ...
std::string relayModeName(const testing::TestParamInfo<RelayMode>& info);

}  // namespace lumaportd::test
