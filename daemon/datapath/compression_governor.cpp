#include "datapath/compression_governor.h"

#include <algorithm>

namespace lumaportd {

namespace {

using std::chrono::milliseconds;

// The link is the bound in a window when the socket stayed full for at least
// this share of it; the compressor, when it was busy for this share.
constexpr double kBoundShare = 0.5;
// Compression starts when it could move this many times what raw does, and
// stops below the second figure.
constexpr double kEnterGain = 1.3;
constexpr double kLeaveGain = 1.1;
// It also needs a compressor this many times as fast as the link, and stops
// below the second figure: its CPU time is taken from the rest of the data
// path (sealing, the peer's share of the machine), which a compressor only
// just faster than the link would starve.
constexpr double kEnterHeadroom = 2;
constexpr double kLeaveHeadroom = 1.5;
// Windows in a row that must want the other mode before it is taken.
constexpr int kAgreeingWindows = 3;
// The least time a mode is kept; doubled, up to the most, each time a mode
// is left within twice its hold.
constexpr milliseconds kMinHold{500};
constexpr milliseconds kMaxHold{10000};
// While raw, samples take at most about 1 % of the time.
constexpr int kSampleSpacing = 100;
// While compressing and the link is not the bound, its rate is not seen; an
// older figure is checked by one raw window.
constexpr milliseconds kLinkFigureLife{10000};

double seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// Halfway between the last estimate (none yet when 0) and the new figure.
double blend(double estimate, double figure) {
  return estimate == 0 ? figure : (estimate + figure) / 2;
}

}  // namespace

CompressionGovernor::CompressionGovernor(Now now)
    : now_(std::move(now)), hold_(kMinHold) {
  windowStart_ = switchedAt_ = nextSample_ = now_();
}

bool CompressionGovernor::shouldCompress(size_t size) {
  const Clock::time_point now = now_();
  closeWindowIfDue(now);
  plainBlocks_ += size;
  if (compressing_) return true;
  sampling_ = now >= nextSample_;
  return sampling_;
}

void CompressionGovernor::compressed(size_t in, size_t out, Clock::duration spent) {
  compressedIn_ += in;
  compressedOut_ += out;
  compressTime_ += spent;
  if (sampling_) {
    sampling_ = false;
    nextSample_ = now_() + std::max(kWindow, spent * (kSampleSpacing - 1));
  }
}

void CompressionGovernor::wrote(size_t bytes, bool full) {
  const Clock::time_point now = now_();
  written_ += bytes;
  if (full && !full_) fullSince_ = now;
  if (!full && full_) blocked_ += now - fullSince_;
  full_ = full;
  closeWindowIfDue(now);
}

void CompressionGovernor::writable() {
  const Clock::time_point now = now_();
  if (full_) blocked_ += now - fullSince_;
  full_ = false;
  closeWindowIfDue(now);
}

void CompressionGovernor::closeWindowIfDue(Clock::time_point now) {
  if (now - windowStart_ < kWindow) return;
  const double elapsed = seconds(now - windowStart_);
  if (full_) {
    blocked_ += now - fullSince_;
    fullSince_ = now;
  }
  if (compressedIn_ > 0 && compressTime_.count() > 0) {
    ratio_ = blend(ratio_, double(compressedOut_) / compressedIn_);
    compressorRate_ = blend(compressorRate_, compressedIn_ / seconds(compressTime_));
  }
  const bool linkBound = seconds(blocked_) >= kBoundShare * elapsed;
  // A link that carried clearly more than its figure, without being the
  // bound, has become faster by an unknown amount.
  const bool linkFigureBeaten = !linkBound && written_ / elapsed > linkRate_ * kEnterHeadroom;
  if (linkBound) {
    linkRate_ = written_ / elapsed;
    linkMeasuredAt_ = now;
  }
  const bool wanted =
      compressionPays(linkBound, seconds(compressTime_) / elapsed, plainBlocks_ / elapsed);
  if (probing_) {
    // The raw window showed what the link carries now: compression goes on
    // at once, as if it had never stopped, while it still pays.
    probing_ = false;
    compressing_ = linkBound && pays(kLeaveGain, kLeaveHeadroom);
  } else if (wanted != compressing_) {
    // The first switch has no earlier one to undo: one window decides it.
    const int needed = switched_ ? kAgreeingWindows : 1;
    const bool held = switched_ && now - switchedAt_ < hold_;
    if (++agreeing_ >= needed && !held) switchTo(wanted, now);
  } else {
    agreeing_ = 0;
    if (compressing_ && !linkBound &&
        (linkFigureBeaten || now - linkMeasuredAt_ >= kLinkFigureLife)) {
      compressing_ = false;
      probing_ = true;
    }
  }
  windowStart_ = now;
  compressedIn_ = compressedOut_ = plainBlocks_ = written_ = 0;
  compressTime_ = blocked_ = Clock::duration::zero();
}

bool CompressionGovernor::compressionPays(bool linkBound, double busyShare,
                                          double plainRate) const {
  if (!compressing_) return linkBound && pays(kEnterGain, kEnterHeadroom);
  if (linkBound || busyShare >= kBoundShare) return pays(kLeaveGain, kLeaveHeadroom);
  // The source is the bound: raw moves as much, unless the link could not
  // carry what moves now.
  return linkRate_ > 0 && plainRate >= linkRate_ * kLeaveGain;
}

void CompressionGovernor::switchTo(bool compress, Clock::time_point now) {
  if (switched_) {
    hold_ = now - switchedAt_ < 2 * hold_ ? std::min<Clock::duration>(2 * hold_, kMaxHold)
                                          : Clock::duration(kMinHold);
  }
  compressing_ = compress;
  switched_ = true;
  switchedAt_ = now;
  agreeing_ = 0;
}

bool CompressionGovernor::pays(double gain, double headroom) const {
  if (ratio_ == 0 || compressorRate_ == 0 || linkRate_ == 0) return false;
  return 1 / ratio_ >= gain && compressorRate_ >= linkRate_ * headroom;
}

}  // namespace lumaportd
