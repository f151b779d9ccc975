#pragma once
// One resource of a daemon sampled through a soak run (its resident memory,
// descriptors, threads, or the log it writes while nothing happens). It
// grew when its level at the end (the median of the last samples) stands
// above its level at the middle (the median of the samples there) by more
// than a share of the middle level and more than a small absolute floor, so
// that noise at tiny numbers does not count.
#include <string>
#include <vector>

namespace soak {

class ResourceTrend {
 public:
  ResourceTrend(std::string name, double floor, double share = 0.05);

  void add(double sample);

  // Judged only on four samples at least.
  bool judged() const { return samples_.size() >= 4; }
  bool grew() const;
  double start() const;
  double middle() const;
  double end() const;
  // "NAME START MIDDLE END".
  std::string levels() const;
  // The levels, with "grew" when it did.
  std::string summary() const;

 private:
  double medianAround(std::size_t centre) const;

  std::string name_;
  double floor_;
  double share_;
  std::vector<double> samples_;
};

}  // namespace soak
