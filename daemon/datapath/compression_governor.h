// Decides, block by block, whether a session that may compress does: it
// measures what compressing gains (the ratio r, the compressor's rate C) and
// what the link carries (its rate L, while the network socket stays full).
// Compressed, a session moves at most min(C, L/r); raw, at most L. So blocks
// go raw while the link is not the bound (compressing would only add CPU
// time and latency), and compressed while the link is the bound, r is
// clearly below 1 and C clearly above L. While raw, a block is compressed
// now and then, within about 1 % of the time, to keep r and C current.
// After the first switch, a switch needs several windows in a row that
// agree, and a mode that was left soon after it was entered is held longer
// the next time, so noise cannot make it flap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "datapath/output_pressure.h"

namespace lumaportd {

class CompressionGovernor : public OutputPressure {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // The span over which rates are measured and a decision is taken.
  static constexpr Clock::duration kWindow = std::chrono::milliseconds(100);

  // Reads the time from `now`, a seam for tests.
  explicit CompressionGovernor(Now now = Clock::now);

  Clock::time_point now() const { return now_(); }
  // Whether to compress the next block, of `size` plain bytes.
  bool shouldCompress(size_t size);
  // A block of `in` bytes was compressed to `out` (`in` when it did not
  // shrink and went raw), which took `spent`.
  void compressed(size_t in, size_t out, Clock::duration spent);

  void wrote(size_t bytes, bool full) override;
  void writable() override;

  // Whether the session compresses now: samples aside, and through the
  // single raw window that checks a link's figure now and then.
  bool compressing() const { return compressing_ || probing_; }

 private:
  // Ends the window when it is over and decides on the next one.
  void closeWindowIfDue(Clock::time_point now);
  // Whether the next window should compress, after one in which the link
  // was or was not the bound, the compressor was busy `busyShare` of the
  // time and the session moved `plainRate` plain bytes a second.
  bool compressionPays(bool linkBound, double busyShare, double plainRate) const;
  void switchTo(bool compress, Clock::time_point now);
  // Whether a compressed session could move at least `gain` times what a raw
  // one does (1/r >= gain), with a compressor `headroom` times as fast as the
  // link (C >= headroom * L); false while a figure is missing.
  bool pays(double gain, double headroom) const;

  Now now_;
  bool compressing_ = false;
  bool probing_ = false;  // raw for one window to see whether the link got faster

  // Estimates across windows.
  double ratio_ = 0;           // r: compressed bytes per plain byte
  double compressorRate_ = 0;  // C: plain bytes per second of compressing
  double linkRate_ = 0;        // L: wire bytes per second while the link was the bound
  Clock::time_point linkMeasuredAt_;

  // The current window.
  Clock::time_point windowStart_;
  size_t compressedIn_ = 0;  // plain bytes given to the compressor
  size_t compressedOut_ = 0;
  Clock::duration compressTime_{};
  size_t plainBlocks_ = 0;     // plain bytes of all blocks, compressed or not
  size_t written_ = 0;         // wire bytes the socket took
  Clock::duration blocked_{};  // time the socket stayed full
  bool full_ = false;
  Clock::time_point fullSince_;

  // Hysteresis.
  int agreeing_ = 0;  // windows in a row that wanted the other mode
  bool switched_ = false;
  Clock::time_point switchedAt_;
  Clock::duration hold_;  // the least time a mode is kept once entered
  Clock::time_point nextSample_;
  bool sampling_ = false;
};

}  // namespace lumaportd
