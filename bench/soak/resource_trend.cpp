/*
 * Judges whether a sampled resource keeps growing by comparing medians of up to three samples near
 * the middle and the end, so that one spike does not decide. A rise before the middle does not
 * count; the start level is just reported.
 */
#include "resource_trend.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace soak {

ResourceTrend::ResourceTrend(std::string name, double floor, double share)
    : name_(std::move(name)), floor_(floor), share_(share) {}

void ResourceTrend::add(double sample) { samples_.push_back(sample); }

// The median of the three samples centred on `centre` (fewer at an edge).
double ResourceTrend::medianAround(std::size_t centre) const {
  if (samples_.empty()) return 0;
  const std::size_t first = centre == 0 ? 0 : centre - 1;
  const std::size_t last = std::min(samples_.size() - 1, centre + 1);
  std::vector<double> window(samples_.begin() + first, samples_.begin() + last + 1);
  std::sort(window.begin(), window.end());
  // Of two samples at an edge this takes the larger.
  return window[window.size() / 2];
}

// With 10 samples, start, middle and end centre on indexes 1, 4 and 8.
double ResourceTrend::start() const { return medianAround(samples_.size() > 1 ? 1 : 0); }
double ResourceTrend::middle() const {
  return medianAround(samples_.empty() ? 0 : (samples_.size() - 1) / 2);
}
double ResourceTrend::end() const {
  return medianAround(samples_.size() > 1 ? samples_.size() - 2 : 0);
}

bool ResourceTrend::grew() const {
  if (!judged()) return false;
  const double growth = end() - middle();
  // Both limits must be passed: with a middle of 100, a floor of 20 and a share of 0.25, growth of
  // 22 is too little and 26 is enough.
  return growth > floor_ && growth > middle() * share_;
}

std::string ResourceTrend::levels() const {
  char line[160];
  std::snprintf(line, sizeof line, "%s %.0f %.0f %.0f", name_.c_str(), start(), middle(), end());
  return line;
}

std::string ResourceTrend::summary() const { return levels() + (grew() ? " grew" : ""); }

}  // namespace soak
